#include "Relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto Tick = std::chrono::milliseconds(10);

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void NoDelay(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends all of bytes; false when the peer is gone.
bool SendAll(int s, const char* bytes, size_t size) {
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(s, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}
} // namespace

TestRelay::TestRelay(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("test relay: cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestRelay::~TestRelay() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
        for (int s : sockets_)
            ::shutdown(s, SHUT_RDWR);
    }
    changed_.notify_all();
    acceptor_.join();
    for (std::thread& t : threads_)
        t.join();
    for (int s : sockets_)
        ::close(s);
    ::close(listener_);
}

int TestRelay::Connections() const {
    std::lock_guard g(lock_);
    return int(sockets_.size() / 2);
}

void TestRelay::SetDelayMs(Direction dir, int ms) {
    std::lock_guard g(lock_);
    settings_[dir].DelayMs = ms;
}

void TestRelay::Hold(Direction dir) {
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

void TestRelay::acceptLoop() {
    for (;;) {
        {
            std::lock_guard g(lock_);
            if (stopping_)
                return;
        }
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = Loopback(targetPort_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        NoDelay(client);
        NoDelay(server);
        std::lock_guard g(lock_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        for (const auto& [from, to, dir] :
             {std::tuple{client, server, Up}, std::tuple{server, client, Down}}) {
            auto pipe = std::make_unique<Pipe>();
            pipe->From = from;
            pipe->To = to;
            pipe->Dir = dir;
            Pipe* p = pipe.get();
            pipes_.push_back(std::move(pipe));
            threads_.emplace_back([this, p] { readLoop(*p); });
            threads_.emplace_back([this, p] { writeLoop(*p); });
        }
    }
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
            if (silent_) {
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
        const Settings s = settings_[pipe.Dir];
        const bool blocked = silent_ || s.Held;
        if (!blocked && pipe.Queue.empty() && pipe.Ended) {
            ::shutdown(pipe.To, SHUT_WR);
            return;
        }
        if (blocked || pipe.Queue.empty() || pipe.Queue.front().Due > Clock::now()) {
            changed_.wait_for(l, Tick);
            continue;
        }
        Chunk& front = pipe.Queue.front();
        const size_t size = s.TrickleBytes > 0
                                ? std::min(front.Bytes.size(), size_t(s.TrickleBytes))
                                : front.Bytes.size();
        const std::string bytes = front.Bytes.substr(0, size);
        front.Bytes.erase(0, size);
        if (front.Bytes.empty())
            pipe.Queue.pop_front();
        l.unlock();
        const bool sent = SendAll(pipe.To, bytes.data(), bytes.size());
        if (sent && s.TrickleBytes > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.TrickleStepMs));
        l.lock();
        if (!sent) {
            pipe.Queue.clear();
            ::shutdown(pipe.From, SHUT_RD); // nobody takes what the sender still sends
            return;
        }
    }
}
