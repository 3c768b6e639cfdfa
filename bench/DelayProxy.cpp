#include "DelayProxy.h"
#include "Loopback.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

using Clock = std::chrono::steady_clock;

DelayProxy::DelayProxy(int targetPort, int delayMs)
    : delayMs_(delayMs), relay_(targetPort, [this](int client, int server) {
          // The client's connect returned at once here; over a real link its first bytes could
          // leave only after the handshake's round trip.
          const Clock::time_point handshake =
              Clock::now() + 2 * std::chrono::milliseconds(delayMs_);
          std::thread back([this, client, server] { relay(server, client, Clock::now()); });
          relay(client, server, handshake);
          back.join();
      }) {}

// Reads chunks from one side and hands each to a writer that sends it once its delay is over;
// reading goes on meanwhile, so pipelined messages overlap as they would on a real link.
void DelayProxy::relay(int from, int to, Clock::time_point notBefore) const {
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
            SendAll(to, c.bytes.data(), c.bytes.size());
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
