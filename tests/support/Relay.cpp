/*
 * Runs inside a LoopbackRelay's serve callback. Each connection gets a Link and two Pipes, and
 * each Pipe has a reader that queues timed chunks and a writer that sends them. The one lock_
 * guards all settings, queues and flags; changes are signalled on changed_, and waits also wake
 * every tick to check again.
 */
#include "Relay.h"

#include "Loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto Tick = std::chrono::milliseconds(10);
} // namespace

TestRelay::TestRelay(int targetPort)
    : relay_(std::make_unique<LoopbackRelay>(
          targetPort, [this](int client, int server) { serve(client, server); })) {}

TestRelay::~TestRelay() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    relay_.reset(); // closes every connection and waits for their pipes
}

int TestRelay::Connections() const {
    return connections_;
}

void TestRelay::SetDelayMs(Direction dir, int ms) {
    std::lock_guard g(lock_);
    settings_[dir].DelayMs = ms;
}

void TestRelay::Hold(Direction dir) {
    // A writer checks Held before each send, so no wake-up is needed; only a chunk already being
    // sent still goes through.
    std::lock_guard g(lock_);
    settings_[dir].Held = true;
}

void TestRelay::Release(Direction dir) {
    {
        std::lock_guard g(lock_);
        settings_[dir].Held = false;
    }
    changed_.notify_all();
}

void TestRelay::Trickle(Direction dir, int bytesPerStep, int stepMs) {
    {
        std::lock_guard g(lock_);
        settings_[dir].TrickleBytes = bytesPerStep;
        settings_[dir].TrickleStepMs = stepMs;
    }
    changed_.notify_all();
}

void TestRelay::GoSilent() {
    std::lock_guard g(lock_);
    silent_ = true;
}

void TestRelay::Resume() {
    {
        std::lock_guard g(lock_);
        silent_ = false;
    }
    changed_.notify_all();
}

void TestRelay::StallNextAfterFirstReply() {
    std::lock_guard g(lock_);
    stallNext_ = true;
}

void TestRelay::serve(int client, int server) {
    ++connections_;
    Link link;
    {
        std::lock_guard g(lock_);
        // exchange hands the one-shot stall to this connection alone and clears it for later ones.
        link.StallAfterReply = std::exchange(stallNext_, false);
    }
    // The Pipes and the Link live in this frame; the threads use them by reference, which holds
    // because serve joins all four before returning.
    Pipe up{client, server, Up, {}, false, &link};
    Pipe down{server, client, Down, {}, false, &link};
    std::thread threads[] = {
        std::thread([&] { readLoop(up); }), std::thread([&] { writeLoop(up); }),
        std::thread([&] { readLoop(down); }), std::thread([&] { writeLoop(down); })};
    for (std::thread& t : threads)
        t.join();
}

// Reads what the sender sends, unless the link is silent: then the bytes stay in the sender's
// socket, and the sender's writes stall once its buffers are full, as over a cut link.
void TestRelay::readLoop(Pipe& pipe) {
    char buf[65536];
    for (;;) {
        {
            std::unique_lock l(lock_);
            if (stopping_)
                break;
            if (silent_ || pipe.Of->Stalled) {
                changed_.wait_for(l, Tick);
                continue;
            }
        }
        pollfd p{pipe.From, POLLIN, 0};
        if (::poll(&p, 1, 20) == 0)
            continue;
        const ssize_t n = ::recv(pipe.From, buf, sizeof buf, 0);
        std::lock_guard g(lock_);
        if (n <= 0) {
            pipe.Ended = true;
            break;
        }
        // The due time is fixed when a chunk is read: with DelayMs 200, a chunk read at t leaves
        // no sooner than t+200 ms, even if the delay changes later.
        pipe.Queue.push_back({Clock::now() + std::chrono::milliseconds(settings_[pipe.Dir].DelayMs),
                              std::string(buf, size_t(n))});
    }
    {
        std::lock_guard g(lock_);
        pipe.Ended = true;
    }
    changed_.notify_all();
}

// Passes the queued chunks once due, unless held or silent; once the sender has closed and
// everything is passed, closes the receiver's side too.
void TestRelay::writeLoop(Pipe& pipe) {
    std::unique_lock l(lock_);
    for (;;) {
        if (stopping_)
            return;
        // A copy, so the trickle step stays fixed while the lock is released for the send.
        const Settings s = settings_[pipe.Dir];
        const bool blocked = silent_ || pipe.Of->Stalled || s.Held;
        // The receiver's write side is shut only when the queue is empty and the sender has ended,
        // and never while blocked, so held bytes still arrive after a release.
        if (!blocked && pipe.Queue.empty() && pipe.Ended) {
            ::shutdown(pipe.To, SHUT_WR);
            return;
        }
        if (blocked || pipe.Queue.empty() || pipe.Queue.front().Due > Clock::now()) {
            changed_.wait_for(l, Tick);
            continue;
        }
        Chunk& front = pipe.Queue.front();
        // With a trickle of 100 bytes per 50 ms, a 250-byte chunk goes out as 100, 100 and 50
        // bytes, with a sleep after each part.
        const size_t size = s.TrickleBytes > 0
                                ? std::min(front.Bytes.size(), size_t(s.TrickleBytes))
                                : front.Bytes.size();
        const std::string bytes = front.Bytes.substr(0, size);
        front.Bytes.erase(0, size);
        if (front.Bytes.empty())
            pipe.Queue.pop_front();
        // Unlocked around the send and the sleep, so a slow receiver does not hold up the other
        // pipes or the setters.
        l.unlock();
        const bool sent = SendAll(pipe.To, bytes.data(), bytes.size());
        if (sent && s.TrickleBytes > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.TrickleStepMs));
        l.lock();
        // A Down send is a server reply; after the first one, a link marked StallAfterReply stops
        // both of its pipes.
        if (sent && pipe.Dir == Down && pipe.Of->StallAfterReply)
            pipe.Of->Stalled = true;
        if (!sent) {
            pipe.Queue.clear();
            ::shutdown(pipe.From, SHUT_RD); // nobody takes what the sender still sends
            return;
        }
    }
}
