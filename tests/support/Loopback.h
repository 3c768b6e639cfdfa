#pragma once
// Loopback sockets for tests and benches: a listener on a free loopback port, and a send that
// writes every byte.
#include <cstddef>

// A socket listening on 127.0.0.1 at a free port; throws when it cannot listen. Closed with the
// object. Nothing accepts on it unless its user does.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 64);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return fd_; }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Sends all size bytes to the socket fd; false when the peer is gone (no SIGPIPE).
bool SendAll(int fd, const char* data, std::size_t size);
