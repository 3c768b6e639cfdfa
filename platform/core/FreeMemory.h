#pragma once
// Memory of a long-running server that serves bursts of large messages on many threads: what a
// burst took goes back to the system once it is freed, instead of staying in the allocator's
// per-thread arenas at its peak.

// Makes blocks of 1 MiB and more come straight from the system and go back to it when freed
// (the allocator would otherwise raise that bound to the largest block freed so far, and keep
// later large blocks in its arenas). Call once, early in the program.
void KeepLargeBlocksOutOfArenas();

// Hands the free memory of every arena back to the system. Cheap when there is little; a call
// while another thread is already doing it returns at once.
void ReleaseFreeMemory();
