#pragma once
// A TCP relay on loopback that holds every chunk it passes for a fixed delay in each direction,
// so a branch server on this machine answers as if it were across a WAN. A new connection
// carries nothing for one round trip, as a real link's handshake takes one before a client
// may send.
#include "LoopbackRelay.h"

#include <chrono>

class DelayProxy {
public:
    DelayProxy(int targetPort, int delayMs); // listens on a free loopback port at once

    int Port() const { return relay_.Port(); }

private:
    // Passes from's chunks to to, none of them sooner than notBefore plus the delay.
    void relay(int from, int to, std::chrono::steady_clock::time_point notBefore) const;

    int delayMs_;
    LoopbackRelay relay_; // last: its threads stop first
};
