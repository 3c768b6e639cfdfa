// The test relay itself: what tests of cut, slow and held links rely on.
#include "Relay.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

// A socket pair through the relay: the client's end and the server's accepted end.
class RelayedPair {
    LoopbackListener listener_; // the server's end; first, as the relay connects to it

public:
    // The relay is built on the listener's port, and the client then connects to the relay, so
    // data goes client to relay to listener and back.
    RelayedPair() : relay(std::make_unique<TestRelay>(listener_.Port())) {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(relay->Port()));
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // This blocks until the relay opens its own connection to the listener, so server is the
        // relay's link and not the client's socket.
        server = ::accept(listener_.Fd(), nullptr, nullptr);
    }
    ~RelayedPair() {
        relay.reset();
        for (int s : {client, server})
            if (s >= 0)
                ::close(s);
    }
    // What arrives at s within ms (until it closes); "<closed>" appended when it closed.
    static std::string Read(int s, int ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{s, POLLIN, 0};
            // Polling in 10 ms slices keeps the deadline checked; a timeout or poll error just
            // loops until the time runs out.
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            // Zero means the peer closed the connection; a recv error is also reported as closed.
            if (n <= 0)
                return got + "<closed>";
            got.append(buf, size_t(n));
        }
        return got;
    }
    static void Write(int s, const std::string& text) { SendAll(s, text.data(), text.size()); }

    std::unique_ptr<TestRelay> relay;
    int client = -1, server = -1;
};
} // namespace

TEST(TestRelay, PassesHoldsReleasesAndClosesAfterTheHeldBytes) {
    RelayedPair pair;
    RelayedPair::Write(pair.client, "ping");
    EXPECT_EQ(RelayedPair::Read(pair.server, 300), "ping");
    RelayedPair::Write(pair.server, "pong");
    EXPECT_EQ(RelayedPair::Read(pair.client, 300), "pong");

    pair.relay->Hold(TestRelay::Up);
    RelayedPair::Write(pair.client, "late");
    ::close(pair.client); // the sender is gone; the network still has its bytes
    pair.client = -1;
    // With the up direction held, nothing reaches the server, not even the client's close.
    EXPECT_EQ(RelayedPair::Read(pair.server, 300), "");
    pair.relay->Release(TestRelay::Up);
    // On release, the held bytes arrive first and the close follows them.
    EXPECT_EQ(RelayedPair::Read(pair.server, 1000), "late<closed>");
}

TEST(TestRelay, SilentPassesNothingAndClosesNothingUntilResumed) {
    RelayedPair pair;
    pair.relay->GoSilent();
    RelayedPair::Write(pair.client, "a");
    RelayedPair::Write(pair.server, "b");
    EXPECT_EQ(RelayedPair::Read(pair.server, 300), "");
    EXPECT_EQ(RelayedPair::Read(pair.client, 300), "");
    pair.relay->Resume();
    // Resume delivers what each direction kept while silent.
    EXPECT_EQ(RelayedPair::Read(pair.server, 500), "a");
    EXPECT_EQ(RelayedPair::Read(pair.client, 500), "b");
}

TEST(TestRelay, DelaysAndTricklesEachDirection) {
    RelayedPair pair;
    pair.relay->SetDelayMs(TestRelay::Down, 400);
    RelayedPair::Write(pair.server, "slow");
    // With a 400 ms delay, nothing arrives in the first 200 ms; the next 600 ms wait ends at 800
    // ms, well past the delay.
    EXPECT_EQ(RelayedPair::Read(pair.client, 200), "");
    EXPECT_EQ(RelayedPair::Read(pair.client, 600), "slow");

    pair.relay->SetDelayMs(TestRelay::Down, 0);
    pair.relay->Trickle(TestRelay::Down, 1, 100);
    RelayedPair::Write(pair.server, "abcdef");
    // At one byte per 100 ms, about two or three bytes fit in 250 ms; the bounds of 1 to 4 allow
    // for scheduling slack.
    const std::string first = RelayedPair::Read(pair.client, 250);
    EXPECT_GE(first.size(), 1u);
    EXPECT_LE(first.size(), 4u);
    // The remaining bytes need about 600 ms more, so 1500 ms leaves a margin.
    EXPECT_EQ(first + RelayedPair::Read(pair.client, 1500), "abcdef");
}
