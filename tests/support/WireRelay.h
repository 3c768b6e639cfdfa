#pragma once
// A TCP relay on loopback in front of a server (the Firebird server, a branch server) that
// counts round trips: each time the server answers after the client has sent, one more. A
// request the client library defers and sends along with the next one costs no round trip of
// its own, so the count is what the client waited for. Tests also cut a connection at a chosen
// round trip: the request reaches the server and is answered, the answer is lost with the link.
#include "LoopbackRelay.h"

#include <atomic>
#include <cstdint>

class WireRelay {
public:
    explicit WireRelay(int targetPort); // listens on a free loopback port at once

    int Port() const { return relay_.Port(); }
    // Round trips over every connection relayed so far.
    std::uint64_t RoundTrips() const { return roundTrips_; }
    // The n-th round trip from now (1: the next one) is answered by the server, and then the
    // answer is dropped and its connection closed at both ends.
    void CutAtRoundTrip(int n) { cutAt_ = roundTrips_ + std::uint64_t(n); }

private:
    void serve(int client, int server);

    std::atomic<std::uint64_t> roundTrips_{0};
    std::atomic<std::uint64_t> cutAt_{0}; // the round trip whose answer is dropped; 0: none
    LoopbackRelay relay_;                 // last: its threads stop before the counters go
};
