#pragma once
// A TCP relay on loopback for tests of what a real network does to the programs: it delays,
// holds, trickles or silently stops passing the bytes between a client and a server (a branch
// server or the Firebird server), without the programs knowing it is there. Every setting
// applies per direction to the connections it relays now and later.
#include "LoopbackRelay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestRelay {
public:
    enum Direction { Up = 0, Down = 1 }; // Up: client to server; Down: server to client

    explicit TestRelay(int targetPort); // listens on a free port of 127.0.0.1 at once
    ~TestRelay();                       // ends every relayed connection and waits
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    int Port() const { return relay_->Port(); }
    int Connections() const;

    // Holds each chunk read from that direction's sender ms before passing it.
    void SetDelayMs(Direction dir, int ms);
    // Goes on reading but passes nothing until Release: the bytes were taken by the network.
    void Hold(Direction dir);
    void Release(Direction dir);
    // Passes at most bytesPerStep bytes every stepMs; bytesPerStep 0 ends the trickle.
    void Trickle(Direction dir, int bytesPerStep, int stepMs);
    // Stops reading and passing in both directions, closing nothing: a cut link. Resume undoes it.
    void GoSilent();
    void Resume();
    // The next connection made passes its first reply (the server's greeting) and then goes
    // silent on its own, as a server that stalls after accepting; other connections go on.
    // Resume does not undo it; the stalled connection ends with the relay or its peers.
    void StallNextAfterFirstReply();

private:
    struct Chunk {
        std::chrono::steady_clock::time_point Due;
        std::string Bytes;
    };
    struct Link {
        bool StallAfterReply = false;
        bool Stalled = false;
    };
    struct Pipe {
        int From = -1, To = -1;
        Direction Dir = Up;
        std::deque<Chunk> Queue;
        bool Ended = false; // From has closed (or failed)
        Link* Of = nullptr; // the connection both pipes relay
    };
    struct Settings {
        int DelayMs = 0;
        bool Held = false;
        int TrickleBytes = 0, TrickleStepMs = 0;
    };

    void serve(int client, int server); // runs both directions of one connection
    void readLoop(Pipe& pipe);
    void writeLoop(Pipe& pipe);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool silent_ = false;
    bool stallNext_ = false;
    Settings settings_[2];
    std::atomic<int> connections_{0};
    std::unique_ptr<LoopbackRelay> relay_; // last: serves once everything above is set
};
