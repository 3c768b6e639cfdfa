/*
 * Runs one accept thread that connects each accepted client to the target port on loopback and
 * starts a serving thread for the pair. Every socket and thread is recorded under lock_. The
 * destructor stops the acceptor first, so the lists no longer grow. It then shuts down each socket
 * to unblock the serving threads, joins them, and only after that closes the descriptors.
 */
#include "LoopbackRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
} // namespace

LoopbackRelay::LoopbackRelay(int targetPort, Serve serve)
    : targetPort_(targetPort), serve_(std::move(serve)) {
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackRelay::~LoopbackRelay() {
    stopping_ = true;
    acceptor_.join();
    {
        std::lock_guard g(lock_);
        for (int s : sockets_)
            ::shutdown(s, SHUT_RDWR);
    }
    for (std::thread& t : threads_)
        t.join();
    for (int s : sockets_)
        ::close(s);
}

void LoopbackRelay::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_.Fd(), POLLIN, 0};
        // The 100 ms poll time-out bounds how long the destructor waits for the acceptor to see
        // stopping_.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept(listener_.Fd(), nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback(targetPort_);
        // If the target refuses the connection, the client is dropped at once and never reaches
        // serve.
        if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        int one = 1;
        for (int s : {client, server})
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard g(lock_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        threads_.emplace_back([this, client, server] {
            serve_(client, server);
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(server, SHUT_RDWR);
        });
    }
}
