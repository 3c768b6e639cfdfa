#pragma once
// Test seams of the record apply, empty in the programs. This one is called between reading a
// key column's highest value and setting the generator to it, so a test can hold an apply
// there.
#include <QString>
#include <functional>

extern std::function<void(const QString& generator, const QString& value)>
    SincronizarBeforeGeneratorSet;

// Called once an apply has written everything, just before its commit (and the commit turns of
// its generators), so a test can hold it there while another session begins.
extern std::function<void()> SincronizarBeforeCommit;
