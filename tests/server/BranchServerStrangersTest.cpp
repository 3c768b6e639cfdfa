// A real branch server (Tessly) facing strangers on the network: connections that never log in
// and oversized requests before login.
#include "BranchFixture.h"
#include "BranchServer.h"
#include "Loopback.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace branchtest;

namespace {

// A plain blocking socket to 127.0.0.1 from the loopback address `from`, -1 when the
// connection failed.
int ConnectTo(int port, int timeoutMs = 5000, const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server's reply on fd, or nothing.
std::optional<TJSONValue> ReadReply(int fd) {
    char head[4];
    if (::recv(fd, head, 4, MSG_WAITALL) != 4)
        return std::nullopt;
    QByteArray body(qFromBigEndian<quint32>(head), '\0');
    if (::recv(fd, body.data(), size_t(body.size()), MSG_WAITALL) != body.size())
        return std::nullopt;
    return JsonParse(body);
}

// Strangers that connect and say nothing, reconnecting at once whenever they are dropped.
class SilentStrangers {
public:
    SilentStrangers(int port, int count) {
        thread_ = std::thread([this, port, count] {
            std::vector<pollfd> fds;
            for (int i = 0; i < count; ++i)
                fds.push_back({ConnectTo(port), POLLIN, 0});
            while (!stop_) {
                ::poll(fds.data(), fds.size(), 50);
                for (pollfd& p : fds) {
                    char b[256];
                    if (p.fd >= 0 && !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    if (p.fd >= 0) {
                        const ssize_t n = ::recv(p.fd, b, sizeof b, MSG_DONTWAIT);
                        if (n > 0 && QByteArray(b, int(n)).contains(R"("code":-32003)"))
                            ++busy; // displaced, and told so
                        if (n > 0)
                            continue;
                    }
                    if (p.fd >= 0)
                        ::close(p.fd);
                    p.fd = ConnectTo(port);
                    ++reconnects;
                }
            }
            for (pollfd& p : fds)
                if (p.fd >= 0)
                    ::close(p.fd);
        });
    }
    ~SilentStrangers() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> reconnects{0};
    std::atomic<int> busy{0}; // "busy" answers read

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A connect request's frame.
QByteArray LoginFrame(const char* password) {
    const QByteArray login =
        JsonToUtf8({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "connect"},
                    {"params", {{"DSLogin", "OPER"}, {"DSPassword", password}}}});
    char head[4];
    qToBigEndian<quint32>(quint32(login.size()), head);
    return QByteArray(head, 4) + login;
}

// Strangers of one address that log in with a wrong password, and again as soon as they are
// answered or dropped.
class WrongPasswordStrangers {
public:
    WrongPasswordStrangers(int port, int count, const char* from) {
        thread_ = std::thread([this, port, count, from] {
            const QByteArray frame = LoginFrame("errada");
            auto connect = [&] {
                const int fd = ConnectTo(port, 5000, from);
                if (fd >= 0)
                    SendAll(fd, frame.constData(), size_t(frame.size()));
                return fd;
            };
            std::vector<pollfd> fds;
            for (int i = 0; i < count; ++i)
                fds.push_back({connect(), POLLIN, 0});
            while (!stop_) {
                ::poll(fds.data(), fds.size(), 50);
                for (pollfd& p : fds) {
                    if (p.fd >= 0 && !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    if (p.fd >= 0) {
                        char b[512];
                        const ssize_t n = ::recv(p.fd, b, sizeof b, MSG_DONTWAIT);
                        if (n > 0 && QByteArray(b, int(n)).contains(R"("code":-32001)"))
                            ++refused; // its password was checked and refused
                        if (n > 0 && QByteArray(b, int(n)).contains(R"("error")"))
                            ++answered;
                        if (n > 0)
                            continue;
                        ::close(p.fd);
                    }
                    p.fd = connect();
                }
            }
            for (pollfd& p : fds)
                if (p.fd >= 0)
                    ::close(p.fd);
        });
    }
    ~WrongPasswordStrangers() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> refused{0};
    std::atomic<int> answered{0}; // refused, or told the server is busy

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// Strangers announcing 60 MB connect requests and pushing them: each is refused after its
// length, with a clear error, and the server does not buffer what they send.
TEST(BranchServerStrangers, OversizedRequestsBeforeLoginAreRefusedUnread) {
    Branch b;
    BranchServerProcess server(b.db);
    const qint64 before = server.StatusKb("VmRSS");
    constexpr quint32 announced = 60'000'000;
    std::atomic<int> refused{0};
    std::vector<std::thread> strangers;
    for (int i = 0; i < 12; ++i)
        strangers.emplace_back([&] {
            const int fd = ConnectTo(server.Port());
            ASSERT_GE(fd, 0);
            char head[4];
            qToBigEndian<quint32>(announced, head);
            const QByteArray chunk(1 << 20, '{');
            SendAll(fd, head, 4);
            SendAll(fd, chunk.constData(), size_t(chunk.size()));
            auto reply = ReadReply(fd);
            if (reply && (*reply)["error"]["code"] == -32700 &&
                (*reply)["error"]["message"].get<QString>() ==
                    QStringLiteral("Mensagem de 60000000 bytes passa do limite de 65536 bytes "
                                   "antes do login"))
                ++refused;
            for (int k = 0; k < 59 && SendAll(fd, chunk.constData(), size_t(chunk.size())); ++k) {
            }
            ::close(fd);
        });
    for (auto& t : strangers)
        t.join();
    EXPECT_EQ(refused.load(), 12);
    const qint64 peak = server.StatusKb("VmHWM");
    std::printf("resident size: %lld kB before, peak %lld kB\n", before, peak);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed memory in quarantine, so the bound is not read there.)
    EXPECT_LT(peak - before, 64 * 1024) << "the server buffered what strangers sent";
#endif
    Session s(server.Port()); // and it still serves
    EXPECT_EQ(s.Call(QStringLiteral("EChoString"), {Echo}), Echo);
}

// Silent strangers hold every waiting place and take a new one whenever dropped; real logins
// still get through, each within the client's time-outs of a few seconds.
TEST(BranchServerStrangers, RealLoginsGetThroughWhileStrangersHoldTheWaitingPlaces) {
    Branch b;
    BranchServerProcess server(b.db);
    SilentStrangers strangers(server.Port(), 300);
    QThread::msleep(500); // they have taken their places
    qint64 slowest = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        TDSRemoteConnection c;
        c.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("localhost"));
        c.Params.SetValue(QStringLiteral("port"), QString::number(server.Port()));
        c.Params.SetValue(QStringLiteral("DSLogin"), QStringLiteral("OPER"));
        c.Params.SetValue(QStringLiteral("DSPassword"), QStringLiteral("segredo"));
        c.Params.SetValue(QStringLiteral("ConnectTimeout"), QStringLiteral("5000"));
        c.Params.SetValue(QStringLiteral("CommunicationTimeout"), QStringLiteral("5000"));
        ASSERT_NO_THROW(c.Open()) << "login " << i;
        slowest = std::max(slowest, t.elapsed());
        TDSCommand cmd(c);
        cmd.Text = QStringLiteral("TTabelaGenerica.EChoString");
        cmd.Parameters[0].SetString(Echo);
        cmd.ExecuteUpdate();
        EXPECT_EQ(cmd.Parameters[1].AsString(), Echo);
    }
    std::printf("slowest of 10 logins: %lld ms; strangers reconnected %d times\n", slowest,
                strangers.reconnects.load());
}

// Strangers from one address reconnecting as fast as they can take every waiting place of
// theirs over and over; logins from another address, sent up to 1 s after connecting, all get
// in, and the strangers that are displaced are told the server is busy.
TEST(BranchServerStrangers, ChurningStrangersOfOneAddressDoNotDisplaceLoginsOfAnother) {
    Branch b;
    BranchServerProcess server(b.db);
    SilentStrangers strangers(server.Port(), 256);
    // The churn is under way: the strangers have been displaced and come back.
    QElapsedTimer churn;
    churn.start();
    while (!(strangers.busy > 0 && strangers.reconnects > 256) && churn.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_GT(strangers.busy, 0) << "no stranger was displaced within 10 s";
    const QByteArray login =
        JsonToUtf8({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "connect"},
                    {"params", {{"DSLogin", "OPER"}, {"DSPassword", "segredo"}}}});
    char head[4];
    qToBigEndian<quint32>(quint32(login.size()), head);
    const QByteArray frame = QByteArray(head, 4) + login;
    int in = 0, tries = 0;
    for (int delayMs : {0, 100, 300, 600, 1000})
        for (int i = 0; i < 3; ++i, ++tries) {
            const int fd = ConnectTo(server.Port(), 5000, "127.0.0.2");
            ASSERT_GE(fd, 0);
            QThread::msleep(delayMs);
            SendAll(fd, frame.constData(), size_t(frame.size()));
            const auto reply = ReadReply(fd);
            ::close(fd);
            if (reply && reply->contains("result"))
                ++in;
            else
                ADD_FAILURE() << "login sent after " << delayMs
                              << " ms: " << (reply ? reply->dump() : "closed without an answer");
        }
    const int reconnects = strangers.reconnects, busy = strangers.busy;
    std::printf("%d of %d logins got in; strangers reconnected %d times, %d told busy\n", in, tries,
                reconnects, busy);
}

// 256 strangers of one address log in with a wrong password over and over. Their password
// checks take turns among themselves and hold no session place, so the real logins of another
// address get in, each within its 10 s.
TEST(BranchServerStrangers, WrongPasswordsOfOneAddressDoNotKeepLoginsOfAnotherOut) {
    Branch b;
    BranchServerProcess server(b.db);
    WrongPasswordStrangers strangers(server.Port(), 256, "127.0.0.3");
    QElapsedTimer hammer;
    hammer.start();
    while (strangers.answered < 20 && hammer.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_GE(strangers.answered, 20) << "the strangers get no answers";
    const QByteArray frame = LoginFrame("segredo");
    constexpr int tries = 40;
    int in = 0;
    qint64 slowest = 0;
    QStringList failures;
    for (int i = 0; i < tries; ++i) {
        QElapsedTimer t;
        t.start();
        const int fd = ConnectTo(server.Port(), 10000, "127.0.0.2");
        ASSERT_GE(fd, 0);
        SendAll(fd, frame.constData(), size_t(frame.size()));
        const auto reply = ReadReply(fd);
        ::close(fd);
        slowest = std::max(slowest, t.elapsed());
        if (reply && reply->contains("result") && t.elapsed() < 10000)
            ++in;
        else
            failures << (reply ? QString::fromStdString(reply->dump()) : QStringLiteral("none"));
    }
    std::printf("%d of %d real logins got in (slowest %lld ms) while strangers had %d wrong "
                "passwords refused, %d answers in all\n",
                in, tries, slowest, strangers.refused.load(), strangers.answered.load());
    EXPECT_GE(in, tries * 95 / 100) << qPrintable(failures.join(QLatin1Char('\n')));
}
