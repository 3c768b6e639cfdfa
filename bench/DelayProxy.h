#pragma once
// A TCP relay on loopback that holds every chunk it passes for a fixed delay in each direction,
// so a branch server on this machine answers as if it were across a WAN. A new connection
// carries nothing for one round trip, as a real link's handshake takes one before a client
// may send.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DelayProxy {
public:
    DelayProxy(int targetPort, int delayMs); // listens on a free loopback port at once
    ~DelayProxy();                           // closes every relayed connection and waits
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int Port() const { return port_; }

private:
    void acceptLoop();
    // Passes from's chunks to to, none of them sooner than notBefore plus the delay.
    void relay(int from, int to, std::chrono::steady_clock::time_point notBefore);

    int targetPort_;
    int delayMs_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
