#include "Loopback.h"
#include "Relay.h"
#include "RemoteTestSupport.h"

#include <QTcpServer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace remotetest;

namespace {

// A loopback port on which nothing listens.
int closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    int port = s.serverPort();
    s.close();
    return port;
}

// A loopback listener that never accepts, with its queue full: the system drops further
// connection requests unanswered, as a host that does not answer would.
class FullListener {
    LoopbackListener listener_{0};

public:
    FullListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(Port()));
        for (int i = 0; i < 3; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(c, F_SETFL, O_NONBLOCK);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(c);
        }
        QThread::msleep(50);
    }
    ~FullListener() {
        for (int c : fillers_)
            ::close(c);
    }
    int Port() const { return listener_.Port(); }

private:
    std::vector<int> fillers_;
};

// The test server's login, reached through the relay.
void LoginThrough(TDSRemoteConnection& c, const TestRelay& relay) {
    c.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c.Params.SetValue(QStringLiteral("port"), QString::number(relay.Port()));
    c.Params.Add(QStringLiteral("DSLogin=") + Login);
    c.Params.Add(QStringLiteral("DSPassword=") + AllByteUnits());
}

} // namespace

TEST(DSRemoteConnection, UnreachableServerFailsClearlyInBoundedTime) {
    QTcpServer silent; // accepts connections (the system does) but never answers the login
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    FullListener full;
    struct Case {
        const char* name;
        int port;
        int maxMs;
    };
    const Case cases[] = {
        {"no server on the port", closedPort(), 1000},
        {"connection never answered", full.Port(), 4000},
        {"login never answered", silent.serverPort(), 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDSRemoteConnection conn;
        conn.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        conn.Params.SetValue(QStringLiteral("port"), QString::number(c.port));
        conn.Params.SetValue(QStringLiteral("ConnectTimeout"), QStringLiteral("1000"));
        QElapsedTimer t;
        t.start();
        try {
            conn.Open();
            ADD_FAILURE() << "connected";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.startsWith(
                QStringLiteral("Não foi possível conectar ao servidor em 127.0.0.1:%1: ")
                    .arg(c.port)))
                << e.what();
        }
        EXPECT_LT(t.elapsed(), c.maxMs);
        EXPECT_FALSE(conn.Connected());
        EXPECT_THROW(Echo(conn, QStringLiteral("x")), Exception);
    }
}

// The login and every call have one deadline for the request and the whole reply, however the
// bytes trickle in: a reply that keeps coming a few bytes at a time, well within any gap limit,
// still ends the call at its deadline; the connection is then closed and says why.
TEST(DSRemoteConnection, LoginAndCallsEndAtTheirDeadlineHoweverTheReplyTrickles) {
    ServerFixture f;
    struct Case {
        const char* name;
        bool login; // the link fails before the login, or after it
        std::function<void(TestRelay&)> fault;
        QString message;
    };
    const QString fechada =
        QStringLiteral("A conexão com o servidor em 127.0.0.1:%1 foi fechada: ");
    const QString recusada =
        QStringLiteral("Não foi possível conectar ao servidor em 127.0.0.1:%1: ");
    const Case cases[] = {
        {"reply trickled", false, [](TestRelay& r) { r.Trickle(TestRelay::Down, 2, 100); },
         fechada + QStringLiteral("a resposta do servidor não chegou inteira em 1 s")},
        {"silent after the login", false, [](TestRelay& r) { r.GoSilent(); },
         fechada + QStringLiteral("o servidor não respondeu em 1 s")},
        {"login reply trickled", true, [](TestRelay& r) { r.Trickle(TestRelay::Down, 1, 150); },
         recusada + QStringLiteral("a resposta do servidor ao login não chegou inteira em 1 s")},
        {"silent before the login", true, [](TestRelay& r) { r.GoSilent(); },
         recusada + QStringLiteral("o servidor não respondeu ao login em 1 s")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestRelay relay(f.Port());
        TDSRemoteConnection c;
        LoginThrough(c, relay);
        c.Params.SetValue(QStringLiteral("ConnectTimeout"), QStringLiteral("1000"));
        c.Params.SetValue(QStringLiteral("CommunicationTimeout"), QStringLiteral("1000"));
        if (!k.login) {
            c.Open();
            EXPECT_EQ(Echo(c, QStringLiteral("antes")), QStringLiteral("antes"));
        }
        k.fault(relay);
        QElapsedTimer t;
        t.start();
        try {
            if (k.login)
                c.Open();
            Echo(c, QString(2000, QLatin1Char('x'))); // trickled, its reply takes 100 s
            ADD_FAILURE() << "answered";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, k.message.arg(relay.Port()));
        }
        EXPECT_LT(t.elapsed(), 2500);
        EXPECT_FALSE(c.Connected());
    }
}

TEST(DSRemoteConnection, ParamsAndInvalidPort) {
    TDSConnectionParams p;
    p.SetValue(QStringLiteral("port"), QStringLiteral("211"));
    p.SetValue(QStringLiteral("Port"), QStringLiteral("8211")); // same name, any case: replaced
    p.Add(QStringLiteral("DSPassword=a=b"));
    EXPECT_EQ(p.Lines(),
              (QList<QString>{QStringLiteral("Port=8211"), QStringLiteral("DSPassword=a=b")}));
    EXPECT_EQ(p.Value(QStringLiteral("PORT")), QStringLiteral("8211"));
    EXPECT_EQ(p.Value(QStringLiteral("dspassword")), QStringLiteral("a=b"));
    EXPECT_EQ(p.Value(QStringLiteral("HostName")), QString());

    for (const char* port : {"0", "x", "70000"}) {
        TDSRemoteConnection conn;
        conn.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("filial"));
        conn.Params.SetValue(QStringLiteral("port"), QString::fromLatin1(port));
        try {
            conn.Open();
            ADD_FAILURE() << port;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message,
                      QStringLiteral("Não foi possível conectar a filial: porta inválida \"%1\"")
                          .arg(port));
        }
    }
    TDSRemoteConnection never;
    TDSCommand cmd(never);
    cmd.Text = QStringLiteral("TEcho.EChoString");
    try {
        cmd.ExecuteUpdate();
        ADD_FAILURE() << "ran without a connection";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("A conexão com o servidor não está aberta"));
    }
}

// Calls sent without waiting: Send returns while the server is still busy with them, the next
// call reads their answers first, runs only when they all succeeded and otherwise fails with the
// first failure; answers left unread are drained, never raised by a later call.
// Besides its deadline, a call ends once no byte has moved for the idle bound (a branch or a link
// that went silent), while a reply that keeps moving, however slowly, is kept until the deadline.
// The deadline covers the answers of requests sent before the call too: trickling over several
// answers, the call still ends at one deadline.
TEST(DSRemoteConnection, ACallEndsWhenNothingMovesForTheIdleBoundOrAtItsOneDeadline) {
    ServerFixture f;
    const QString fechada =
        QStringLiteral("A conexão com o servidor em 127.0.0.1:%1 foi fechada: ");
    const auto set = [](TDSRemoteConnection& c) {
        for (int i = 0; i < 3; ++i)
            c.Send(QStringLiteral("TEcho.setValue"),
                   TJSONValue::array({QString(300, QLatin1Char('s'))}));
    };
    struct Case {
        const char* name;
        std::function<void(TestRelay&)> fault;
        std::function<void(TDSRemoteConnection&)> before; // after the fault, before the call
        QString message;
        qint64 minMs, maxMs;
    };
    const Case cases[] = {
        {"silent after the login", [](TestRelay& r) { r.GoSilent(); }, [](TDSRemoteConnection&) {},
         fechada + QStringLiteral("nenhum byte passou pela conexão em 1 s"), 900, 2500},
        {"reply trickled", [](TestRelay& r) { r.Trickle(TestRelay::Down, 2, 100); },
         [](TDSRemoteConnection&) {},
         fechada + QStringLiteral("a resposta do servidor não chegou inteira em 3 s"), 2900, 4500},
        {"three setters unanswered, trickled",
         [](TestRelay& r) { r.Trickle(TestRelay::Down, 2, 100); }, set,
         fechada + QStringLiteral("a resposta do servidor não chegou inteira em 3 s"), 2900, 4500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestRelay relay(f.Port());
        TDSRemoteConnection c;
        LoginThrough(c, relay);
        c.Params.SetValue(QStringLiteral("CommunicationTimeout"), QStringLiteral("3000"));
        c.Params.SetValue(QStringLiteral("IdleTimeout"), QStringLiteral("1000"));
        c.Open();
        k.fault(relay);
        QElapsedTimer t;
        t.start();
        k.before(c);
        try {
            Echo(c, QString(2000, QLatin1Char('x'))); // trickled, its reply takes 100 s
            ADD_FAILURE() << "answered";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, k.message.arg(relay.Port()));
        }
        EXPECT_GE(t.elapsed(), k.minMs);
        EXPECT_LT(t.elapsed(), k.maxMs);
        EXPECT_FALSE(c.Connected());
    }
}

TEST(DSRemoteConnection, SentCallsAreAnsweredBeforeTheNextCall) {
    ServerFixture f;
    auto c = f.Connect();
    auto text = [](const QString& v) { return TJSONValue::array({v}); };
    const QString get = QStringLiteral("TEcho.getValue"), set = QStringLiteral("TEcho.setValue");

    c->Send(QStringLiteral("TEcho.WaitGate"), TJSONValue::array()); // the server waits on it
    c->Send(set, text(QStringLiteral("a")));
    TEcho::Gate.release(); // reached only because Send did not wait for the answer
    EXPECT_EQ(c->Call(get, TJSONValue::array()), "a");

    c->Send(set, text(QStringLiteral("b")));
    c->Send(QStringLiteral("TEcho.Fail"), text(QStringLiteral("setter broke")));
    c->Send(QStringLiteral("TEcho.Fail"), text(QStringLiteral("second failure")));
    try {
        c->Call(set, text(QStringLiteral("c")));
        ADD_FAILURE() << "the call ran after a failed request";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "setter broke");
    }
    EXPECT_EQ(c->Call(get, TJSONValue::array()), "b"); // "c" was not set

    c->Send(QStringLiteral("TEcho.Fail"), text(QStringLiteral("left unread")));
    c->Drain();
    EXPECT_EQ(c->Call(get, TJSONValue::array()), "b");
    EXPECT_TRUE(c->Connected());
}

// The lease number goes at the login when Params has one; a request the server refuses for a lost
// lease raises EDSConcessaoPerdida, whether it was the call itself or a request sent before it
// without waiting, and the connection stays usable.
TEST(DSRemoteConnection, LeaseNumberAtTheLoginAndLeaseLostRefusals) {
    ServerFixture f;
    auto plain = f.Connect();
    auto leased = std::make_unique<TDSRemoteConnection>();
    leased->Params.SetValue(QStringLiteral("port"), QString::number(f.Port()));
    leased->Params.SetValue(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    leased->Params.Add(QStringLiteral("DSLogin=") + Login);
    leased->Params.Add(QStringLiteral("DSPassword=") + AllByteUnits());
    leased->Params.SetValue(QStringLiteral("Concessao"), QStringLiteral("9007199254740993"));
    leased->Open();
    EXPECT_EQ(f.Leases.Lines(),
              (QStringList{QStringLiteral("-"), QStringLiteral("9007199254740993")}));

    const QString why = QStringLiteral("Envio substituído por outro mais recente");
    auto text = [](const QString& v) { return TJSONValue::array({v}); };
    const QString lose = QStringLiteral("TEcho.LoseLease"), set = QStringLiteral("TEcho.setValue");
    auto expectLost = [&](const std::function<void()>& run, const char* what) {
        try {
            run();
            ADD_FAILURE() << what << ": no error";
        } catch (const EDSConcessaoPerdida& e) {
            EXPECT_EQ(e.Message, why) << what;
        } catch (const Exception& e) {
            ADD_FAILURE() << what << ": " << e.Message.toStdString();
        }
        EXPECT_TRUE(leased->Connected()) << what;
    };
    expectLost([&] { leased->Call(lose, text(why)); }, "the call");
    leased->Send(set, text(QStringLiteral("a")));
    expectLost([&] { leased->Call(lose, text(why)); }, "after a sent setter");
    leased->Send(lose, text(why));
    leased->Send(QStringLiteral("TEcho.Fail"), text(QStringLiteral("later failure")));
    expectLost([&] { leased->Call(set, text(QStringLiteral("b"))); }, "a sent request");
    leased->Send(lose, text(why));
    leased->Drain();
    EXPECT_EQ(leased->Call(QStringLiteral("TEcho.getValue"), TJSONValue::array()), "a");
}
