#pragma once
// The plumbing of a relay on loopback: listens on a free loopback port, connects every
// connection it accepts to a target port on loopback and hands the pair of sockets to a thread
// of its own. Ending closes every connection and waits for the threads.
#include "Loopback.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackRelay {
public:
    // Serves one connection: the accepted client's socket and the one connected to the target
    // (TCP_NODELAY on both); returns when either side is done. The relay closes both sockets.
    using Serve = std::function<void(int client, int server)>;

    LoopbackRelay(int targetPort, Serve serve); // listens at once
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int Port() const { return listener_.Port(); }

private:
    void acceptLoop();

    int targetPort_;
    Serve serve_;
    LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
