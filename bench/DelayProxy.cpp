#include "DelayProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void noDelay(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
} // namespace

DelayProxy::DelayProxy(int targetPort, int delayMs) : targetPort_(targetPort), delayMs_(delayMs) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("delay proxy: cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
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
    ::close(listener_);
}

void DelayProxy::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(targetPort_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        noDelay(client);
        noDelay(server);
        std::lock_guard g(lock_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        // The client's connect returned at once here; over a real link its first bytes could
        // leave only after the handshake's round trip.
        const Clock::time_point handshake = Clock::now() + 2 * std::chrono::milliseconds(delayMs_);
        threads_.emplace_back(
            [this, client, server, handshake] { relay(client, server, handshake); });
        threads_.emplace_back([this, client, server] { relay(server, client, Clock::now()); });
    }
}

// Reads chunks from one side and hands each to a writer that sends it once its delay is over;
// reading goes on meanwhile, so pipelined messages overlap as they would on a real link.
void DelayProxy::relay(int from, int to, Clock::time_point notBefore) {
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<Chunk> queue;
    bool ended = false;
    std::thread writer([&] {
        std::unique_lock l(m);
        for (;;) {
            cv.wait(l, [&] { return ended || !queue.empty(); });
            if (queue.empty())
                break;
            Chunk c = std::move(queue.front());
            queue.pop_front();
            l.unlock();
            std::this_thread::sleep_until(c.due);
            for (size_t sent = 0; sent < c.bytes.size();) {
                ssize_t n = ::send(to, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            l.lock();
        }
        ::shutdown(to, SHUT_WR);
    });
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        std::lock_guard g(m);
        queue.push_back({std::max(Clock::now(), notBefore) + std::chrono::milliseconds(delayMs_),
                         std::string(buf, size_t(n))});
        cv.notify_one();
    }
    {
        std::lock_guard g(m);
        ended = true;
    }
    cv.notify_one();
    writer.join();
}
