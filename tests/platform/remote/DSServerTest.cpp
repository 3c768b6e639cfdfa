#include "RemoteTestSupport.h"
#include "remote/DSWire.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

using namespace remotetest;

namespace {

int errorCode(const std::optional<TJSONValue>& reply) {
    return reply && reply->contains("error") ? (*reply)["error"]["code"].get<int>() : 0;
}

QString runCommand(TDSRemoteConnection& c, const QString& text, const QStringList& inputs) {
    TDSCommand cmd(c);
    cmd.Text = text;
    for (int i = 0; i < inputs.size(); ++i)
        cmd.Parameters[i].SetString(inputs[i]);
    cmd.ExecuteUpdate();
    return cmd.Parameters[int(inputs.size())].AsString();
}

} // namespace

TEST(DSServer, LoginAcceptedAndRefused) {
    ServerFixture f;
    auto c = f.Connect();
    EXPECT_TRUE(c->Connected());
    EXPECT_GT(c->SessionId(), 0);
    EXPECT_EQ(Echo(*c, QStringLiteral("TESTE DE CONEXÃO OK!")),
              QStringLiteral("TESTE DE CONEXÃO OK!"));
    // The password with every code unit 0..255 reached the connect hook unchanged (it checks it).

    for (const QString& wrong : {QString(), QStringLiteral("x"), AllByteUnits().chopped(1)}) {
        try {
            f.Connect(wrong);
            ADD_FAILURE() << "login accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, Refusal); // exactly the server's text
        }
    }
    // Refused sessions end too, each with its disconnect hook (it releases what the login check
    // made); the accepted one goes on.
    EXPECT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 1; }));
    EXPECT_TRUE(
        WaitUntil([&] { return f.Log.Lines().filter(QStringLiteral("disconnect")).size() == 3; }));
    EXPECT_EQ(Echo(*c, QStringLiteral("ainda")), QStringLiteral("ainda"));
    EXPECT_TRUE(f.Server.MethodNames().contains(QStringLiteral("TEcho.EChoString")));
}

TEST(DSServer, SessionsKeepTheirOwnInstancesAndEndAlone) {
    ServerFixture f;
    auto a = f.Connect();
    auto b = f.Connect();
    ASSERT_NE(a->SessionId(), b->SessionId());
    runCommand(*a, QStringLiteral("TEcho.setValue"), {QStringLiteral("ENVIO")});
    EXPECT_EQ(runCommand(*b, QStringLiteral("TEcho.getValue"), {}), QString());
    EXPECT_EQ(runCommand(*a, QStringLiteral("TEcho.getValue"), {}), QStringLiteral("ENVIO"));
    EXPECT_EQ(TEcho::Alive, 2);
    // Each call runs on a thread that knows its session.
    EXPECT_EQ(runCommand(*a, QStringLiteral("TEcho.SessionOfThread"), {}),
              QString::number(a->SessionId()));
    EXPECT_EQ(runCommand(*b, QStringLiteral("TEcho.SessionOfThread"), {}),
              QString::number(b->SessionId()));

    const int idA = a->SessionId();
    a->Close();
    ASSERT_TRUE(WaitUntil([&] { return TEcho::Alive == 1; }));
    QStringList disconnects = f.Log.Lines().filter(QStringLiteral("disconnect"));
    EXPECT_EQ(disconnects, QStringList{QStringLiteral("disconnect %1 on %1").arg(idA)});
    EXPECT_EQ(runCommand(*b, QStringLiteral("TEcho.getValue"), {}), QString());
    EXPECT_EQ(Echo(*b, QStringLiteral("b")), QStringLiteral("b"));
}

TEST(DSServer, CommandsByOrdinal) {
    ServerFixture f;
    auto c = f.Connect();
    TDSCommand cmd(*c);
    cmd.Text = QStringLiteral("TEcho.Concat");
    for (const QString& tail : {QStringLiteral("c"), QStringLiteral("C")}) {
        // The same command runs again: the result of the last run is not sent as an input.
        cmd.Parameters[0].SetString(QStringLiteral("a"));
        cmd.Parameters[1].SetString(QStringLiteral("b"));
        cmd.Parameters[2].SetString(tail);
        cmd.ExecuteUpdate();
        EXPECT_EQ(cmd.Parameters[3].AsString(), QStringLiteral("ab") + tail);
        EXPECT_EQ(cmd.Parameters.Count(), 4);
    }
    EXPECT_TRUE(cmd.Prepared());

    TDSCommand none(*c);
    none.Text = QStringLiteral("TEcho.Nothing");
    none.ExecuteUpdate();
    EXPECT_TRUE(none.Parameters[0].IsNull());

    // A record travels with its pair order and number text.
    const QByteArray record =
        R"({"CODIGO":"42","VALOR":1234.5,"BIG":1E20,"TINY":1E-5,"OBS":null,)"
        R"("ITENS":{"FK_FIELDNAME":"CODIGO","DATA":[{"ITEM":"1","QTD":2}]},"A":"Ação"})";
    TDSCommand sync(*c);
    sync.Text = QStringLiteral("TEcho.RecordText");
    auto* owned = new TJSONValue(JsonParse(record));
    sync.Parameters[0].SetJSONValue(owned, true); // the command frees it
    sync.ExecuteUpdate();
    EXPECT_EQ(sync.Parameters[1].AsString().toUtf8(), record);
    TJSONValue kept = JsonParse(record);
    sync.Parameters[0].SetJSONValue(&kept, false); // the caller keeps it
    sync.ExecuteUpdate();
    EXPECT_EQ(sync.Parameters[1].AsString().toUtf8(), record);
    EXPECT_EQ(JsonToUtf8(kept), record);

    // A method that raises fails the call with its message; the connection goes on.
    try {
        runCommand(*c, QStringLiteral("TEcho.Fail"),
                   {QStringLiteral("Erro 03: Configuração invalida")});
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Erro 03: Configuração invalida"));
    }
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(Echo(*c, QStringLiteral("depois")), QStringLiteral("depois"));

    TDSCommand bad(*c);
    bad.Text = QStringLiteral("EChoString");
    EXPECT_THROW(bad.Prepare(), Exception);
}

// A method whose session lost a resource of its own (its database connection, say) fails the
// call with its message and a code of its own; the server ends that session once it has
// answered, and the client's connection is closed with it. Other sessions go on.
TEST(DSServer, MethodWhoseSessionFailedEndsTheSessionAfterItsAnswer) {
    ServerFixture f;
    auto other = f.Connect();
    const QString why = QStringLiteral("Erro no banco de dados da filial: connection shutdown");
    {
        RawClient raw(f.Port());
        raw.Login();
        raw.SendRequest("TEcho.FailSession", {why}, 2);
        const auto reply = raw.Reply();
        EXPECT_EQ(errorCode(reply), DSWire::SessionFailed);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["error"]["message"].get<QString>(), why);
        EXPECT_EQ((*reply)["id"], 2);
        EXPECT_TRUE(raw.ClosedByServer());
    }
    ASSERT_TRUE(WaitUntil([] { return TEcho::Alive == 0; }));

    auto c = f.Connect();
    const int id = c->SessionId();
    runCommand(*c, QStringLiteral("TEcho.setValue"), {QStringLiteral("ENVIO")});
    EXPECT_EQ(TEcho::Alive, 1);
    // Sent without waiting before it, as the headquarters sends a table's names before a record.
    TDSCommand sent(*c);
    sent.Text = QStringLiteral("TEcho.setValue");
    sent.Parameters[0].SetString(QStringLiteral("OUTRA"));
    sent.ExecuteNoWait();
    try {
        runCommand(*c, QStringLiteral("TEcho.FailSession"), {why});
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, why); // exactly the method's text
    }
    EXPECT_FALSE(c->Connected());
    try {
        Echo(*c, QStringLiteral("depois"));
        ADD_FAILURE() << "a call ran on the ended session";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.contains(why)) << e.Message.toStdString();
    }
    EXPECT_TRUE(WaitUntil(
        [&] { return f.Log.Lines().contains(QStringLiteral("disconnect %1 on %1").arg(id)); }));
    EXPECT_TRUE(WaitUntil([] { return TEcho::Alive == 0; })); // the session's instance is gone
    EXPECT_EQ(Echo(*other, QStringLiteral("outra")), QStringLiteral("outra"));

    c->Open(); // a new session
    EXPECT_NE(c->SessionId(), id);
    EXPECT_EQ(Echo(*c, QStringLiteral("de novo")), QStringLiteral("de novo"));
}

TEST(DSServer, BadInputsGetAnErrorOrACloseAndOthersAreStillServed) {
    ServerFixture f;
    auto other = f.Connect();
    const QString bigLength = QStringLiteral("over limit");
    struct Case {
        const char* name;
        bool login;
        std::function<void(RawClient&)> send;
        int code;    // expected error code; 0: none
        bool closes; // the server closes the connection
    };
    const TJSONValue one = TJSONValue::array({"x"});
    const std::vector<Case> cases = {
        {"truncated frame", true,
         [](RawClient& r) { r.SendBytes(QByteArray("\0\0\0\x64{\"jsonrpc\"", 15)); }, 0, true},
        {"length over limit", true,
         [](RawClient& r) { r.SendBytes(QByteArray("\x7f\xff\xff\xff{", 5)); }, -32700, true},
        {"invalid JSON", true, [](RawClient& r) { r.SendFrame("{\"jsonrpc\":"); }, -32700, false},
        {"empty message", true, [](RawClient& r) { r.SendFrame(""); }, -32700, false},
        {"array, not a request", true, [](RawClient& r) { r.SendFrame("[1,2]"); }, -32600, false},
        {"method not a string", true,
         [](RawClient& r) { r.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":5})"); }, -32600,
         false},
        {"no id", true,
         [](RawClient& r) { r.SendFrame(R"({"jsonrpc":"2.0","method":"TEcho.Nothing"})"); }, -32600,
         false},
        {"unknown class", true, [&](RawClient& r) { r.SendRequest("TNada.EChoString", one); },
         -32601, false},
        {"unknown method", true, [&](RawClient& r) { r.SendRequest("TEcho.Nada", one); }, -32601,
         false},
        {"no class", true, [&](RawClient& r) { r.SendRequest("EChoString", one); }, -32601, false},
        {"too many parameters", true,
         [](RawClient& r) {
             r.SendRequest("TEcho.EChoString", {"a", "b"});
         },
         -32602, false},
        {"too few parameters", true,
         [](RawClient& r) { r.SendRequest("TEcho.EChoString", TJSONValue::array()); }, -32602,
         false},
        {"number for a string", true, [](RawClient& r) { r.SendRequest("TEcho.EChoString", {5}); },
         -32602, false},
        {"string for an object", true,
         [](RawClient& r) { r.SendRequest("TEcho.RecordText", {"{}"}); }, -32602, false},
        {"named parameters", true,
         [](RawClient& r) {
             r.SendRequest("TEcho.EChoString", {{"pString", "a"}});
         },
         -32602, false},
        {"call before login", false, [&](RawClient& r) { r.SendRequest("TEcho.EChoString", one); },
         -32002, true},
        {"connect without properties", false, [](RawClient& r) { r.SendRequest("connect", {"a"}); },
         -32602, true},
        {"second connect", true, [](RawClient& r) { r.SendRequest("connect", LoginProperties()); },
         -32600, false},
        {"a name twice in the request", true,
         [](RawClient& r) {
             r.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"TEcho.Fail","params":["x"],)"
                         R"("method":"TEcho.EChoString"})");
         },
         -32600, false},
        {"a login property twice", false,
         [](RawClient& r) {
             QByteArray props = JsonToUtf8(LoginProperties());
             props.chop(1);
             r.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"connect","params":)" + props +
                         R"(,"DSLogin":"outro"}})");
         },
         -32602, true},
        {"no login in time", false, [](RawClient&) {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient raw(f.Port());
        if (c.login)
            raw.Login();
        c.send(raw);
        if (c.code) {
            auto reply = raw.Reply();
            EXPECT_EQ(errorCode(reply), c.code);
            if (reply) {
                EXPECT_FALSE((*reply)["error"]["message"].get<QString>().isEmpty());
            }
        }
        if (c.closes) {
            EXPECT_TRUE(raw.ClosedByServer());
        } else {
            // The connection still serves well-formed requests.
            raw.SendRequest("TEcho.EChoString", {"ok"}, 7);
            auto reply = raw.Reply();
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ((*reply)["result"], "ok");
            EXPECT_EQ((*reply)["id"], 7);
        }
        EXPECT_EQ(Echo(*other, QString::fromUtf8(c.name)), QString::fromUtf8(c.name));
    }

    // Text passes exactly: invalid UTF-8 is refused, never replaced, before the method runs, and
    // a leading byte-order mark is a character of the text.
    RawClient raw(f.Port());
    raw.Login();
    raw.SendFrame("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"TEcho.setValue\",\"params\":["
                  "\"a\xff\xc3z\"]}");
    auto reply = raw.Reply();
    EXPECT_EQ(errorCode(reply), -32700);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["error"]["message"], "Mensagem recusada: o texto não é UTF-8 válido");
    raw.SendRequest("TEcho.getValue", TJSONValue::array(), 4);
    EXPECT_EQ(raw.Reply().value_or(nullptr)["result"], ""); // nothing ran
    for (const QString& text :
         {QStringLiteral("\uFEFFabc"), QStringLiteral("\uFEFF"), QStringLiteral("\uFEFF\uFEFFA")}) {
        raw.SendRequest("TEcho.EChoString", {text}, 5);
        reply = raw.Reply();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)["result"].get<QString>(), text);
    }
}

TEST(DSServer, LoginTrickledByteByByteIsCutOffAtTheLoginTimeout) {
    ServerFixture f; // login time-out 2 s, 300 ms without progress inside a message
    RawClient raw(f.Port());
    raw.SendBytes(QByteArray("\0\0\x10\0", 4)); // a 4 KiB login that never completes
    QElapsedTimer t;
    t.start();
    while (raw.socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000) {
        raw.SendBytes("x");
        raw.socket.waitForReadyRead(100);
    }
    EXPECT_NE(raw.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_LT(t.elapsed(), 4000);
}

TEST(DSServer, ClientVanishingMidCallEndsItsSessionAfterTheCall) {
    ServerFixture f;
    auto other = f.Connect();
    int id = 0;
    {
        RawClient raw(f.Port());
        raw.Login();
        ASSERT_TRUE(WaitUntil([&] { return f.Log.Lines().size() == 2; }));
        id = f.Log.Lines().last().section(' ', 1).toInt();
        raw.SendRequest("TEcho.Slow", {"400"});
        QThread::msleep(50);
        raw.socket.abort();
    }
    // Another session is served while the call runs.
    EXPECT_EQ(Echo(*other, QStringLiteral("meanwhile")), QStringLiteral("meanwhile"));
    EXPECT_FALSE(f.Log.Lines().contains(QStringLiteral("slow done %1").arg(id)));
    ASSERT_TRUE(
        WaitUntil([&] { return f.Log.Lines().filter(QStringLiteral("disconnect")).size() == 1; }));
    const QStringList lines = f.Log.Lines();
    EXPECT_LT(lines.indexOf(QStringLiteral("slow done %1").arg(id)),
              lines.indexOf(QStringLiteral("disconnect %1 on %1").arg(id)));
    EXPECT_EQ(Echo(*other, QStringLiteral("after")), QStringLiteral("after"));
}

TEST(DSServer, StopClosesSessionsAndRestartsOnAnotherPort) {
    ServerFixture f;
    auto c = f.Connect();
    const int firstPort = f.Port();
    f.Server.Stop();
    EXPECT_FALSE(f.Server.Active());
    EXPECT_EQ(f.Log.Lines().filter(QStringLiteral("disconnect")).size(), 1);
    EXPECT_EQ(TEcho::Alive, 0);

    // The broken connection fails at once, with a clear message, and does not reconnect.
    try {
        Echo(*c, QStringLiteral("x"));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.startsWith(
            QStringLiteral("A conexão com o servidor em 127.0.0.1:%1 foi fechada: ")
                .arg(firstPort)))
            << e.what();
    }
    EXPECT_FALSE(c->Connected());
    QElapsedTimer t;
    t.start();
    try {
        Echo(*c, QStringLiteral("x"));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.startsWith(
            QStringLiteral("Sem conexão com o servidor em 127.0.0.1:%1: fechada antes, ")
                .arg(firstPort)))
            << e.what();
    }
    EXPECT_LT(t.elapsed(), 500);

    f.Server.Start();
    EXPECT_NE(f.Port(), firstPort);
    c->Params.SetValue(QStringLiteral("port"), QString::number(f.Port()));
    c->Open();
    EXPECT_EQ(Echo(*c, QStringLiteral("de novo")), QStringLiteral("de novo"));

    // A port in use is reported with its number.
    TDSServer second;
    second.Port = f.Port();
    try {
        second.Start();
        ADD_FAILURE() << "listened twice";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.startsWith(
            QStringLiteral("Não foi possível escutar na porta %1").arg(f.Port())))
            << e.what();
    }
    EXPECT_FALSE(second.Active());

    // A number outside the TCP range is refused, never wrapped onto another port.
    for (int bad : {-5, 65536, 99999}) {
        second.Port = bad;
        try {
            second.Start();
            ADD_FAILURE() << "listened on " << bad;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.startsWith(
                QStringLiteral("Não foi possível escutar na porta %1").arg(bad)))
                << e.what();
        }
        EXPECT_FALSE(second.Active());
    }
}

// A stop lets a call under way end and answers it, and runs no request sent behind it.
TEST(DSServer, StopAnswersTheCallUnderWayAndRunsNoMore) {
    ServerFixture f;
    RawClient raw(f.Port());
    raw.Login();
    raw.SendRequest(QStringLiteral("TEcho.WaitGate"), TJSONValue::array(), 2);
    raw.SendRequest(QStringLiteral("TEcho.Slow"), TJSONValue::array({"0"}), 3);
    ASSERT_TRUE(WaitUntil([] { return TEcho::Alive == 1; })); // the first call has begun
    std::jthread stopper([&] { f.Server.Stop(); });           // joined also when an assertion fails
    ASSERT_TRUE(WaitUntil([&] { return f.Server.ListenPort() == 0; })); // the stop is closing
    TEcho::Gate.release();
    const auto reply = raw.Reply();
    ASSERT_TRUE(reply && reply->contains("result")) << (reply ? reply->dump() : "no answer");
    EXPECT_EQ((*reply)["result"], "open");
    EXPECT_FALSE(raw.Reply(500));
    EXPECT_TRUE(raw.ClosedByServer());
    stopper.join();
    EXPECT_TRUE(f.Log.Lines().filter(QStringLiteral("slow done")).isEmpty());
    EXPECT_EQ(f.Log.Lines().filter(QStringLiteral("disconnect")).size(), 1);
}

TEST(DSServer, LimitsOnConnectionsAndCallTime) {
    ServerFixture f;
    f.Server.Stop();
    f.Server.MaxConnections = 1;
    f.Server.Start();
    auto c = f.Connect();
    try {
        f.Connect();
        ADD_FAILURE() << "second connection accepted";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("ocupado"))) << e.what();
    }
    EXPECT_EQ(Echo(*c, QStringLiteral("one")), QStringLiteral("one"));

    // A call that takes longer than the read time-out fails, and the connection is closed.
    c->Params.SetValue(QStringLiteral("CommunicationTimeout"), QStringLiteral("200"));
    c->Close();
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 0; }));
    c->Open();
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(runCommand(*c, QStringLiteral("TEcho.Slow"), {QStringLiteral("1500")}), Exception);
    EXPECT_LT(t.elapsed(), 1200);
    EXPECT_FALSE(c->Connected());
}

TEST(DSServer, WaitingConnectionsAreBoundedApartFromSessionsOldestDroppedFirst) {
    ServerFixture f;
    f.Server.Stop();
    f.Server.MaxConnections = 2;
    f.Server.MaxPendingConnections = 4;
    f.Server.MaxMessageSize = 1024 * 1024;
    f.Server.Start();
    auto first = f.Connect();

    // Six silent strangers: the two oldest make way for the four newest.
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 6; ++i) {
        strangers.push_back(std::make_unique<RawClient>(f.Port()));
        ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 2 + std::min(i, 3); }));
    }
    EXPECT_TRUE(strangers[0]->ClosedByServer());
    EXPECT_TRUE(strangers[1]->ClosedByServer());
    for (int i = 2; i < 6; ++i)
        EXPECT_FALSE(strangers[i]->ClosedByServer(200)) << i;

    // A real login still gets in, in place of the oldest stranger; then the sessions are full.
    auto second = f.Connect();
    EXPECT_EQ(Echo(*second, QStringLiteral("in")), QStringLiteral("in"));
    EXPECT_TRUE(strangers[2]->ClosedByServer());
    try {
        f.Connect();
        ADD_FAILURE() << "a third session was accepted";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("ocupado"))) << e.what();
    }

    // Before login a message is small: a larger one is refused without being read; after login
    // the full limit holds.
    RawClient big(f.Port());
    big.SendBytes(QByteArray("\0\x03\0\0", 4) + QByteArray(100 * 1024, '{'));
    auto reply = big.Reply();
    EXPECT_EQ(errorCode(reply), -32700);
    if (reply) {
        EXPECT_EQ((*reply)["error"]["message"].get<QString>(),
                  QStringLiteral("Mensagem de 196608 bytes passa do limite de 65536 bytes "
                                 "antes do login"));
    }
    EXPECT_TRUE(big.ClosedByServer());
    const QString large(300 * 1024, QChar('x'));
    EXPECT_EQ(Echo(*first, large), large);
}

// Strangers from one address displace only each other, and each displaced one is told the
// server is busy; when every place is taken, the address holding the most makes way.
TEST(DSServer, WaitingPlacesAreBoundedPerAddressAndDisplacedConnectionsHearBusy) {
    ServerFixture f;
    f.Server.Stop();
    f.Server.MaxPendingConnections = 4;
    f.Server.MaxPendingPerAddress = 2;
    f.Server.Start();
    RawClient late(f.Port(), QStringLiteral("127.0.0.2")); // will log in late
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 1; }));
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 5; ++i) {
        strangers.push_back(std::make_unique<RawClient>(f.Port(), QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 1 + std::min(i + 1, 2); }));
    }
    for (int i = 0; i < 3; ++i) {
        const auto reply = strangers[size_t(i)]->Reply();
        EXPECT_EQ(errorCode(reply), DSWire::ServerBusy) << i;
        EXPECT_TRUE(strangers[size_t(i)]->ClosedByServer()) << i;
    }
    EXPECT_FALSE(late.ClosedByServer(200));

    // Every place taken (two from .1, one from .2, one from .3): a newcomer from .4 displaces
    // the oldest of .1.
    RawClient third(f.Port(), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 4; }));
    RawClient fourth(f.Port(), QStringLiteral("127.0.0.4"));
    EXPECT_EQ(errorCode(strangers[3]->Reply()), DSWire::ServerBusy);
    EXPECT_FALSE(strangers[4]->ClosedByServer(200));
    EXPECT_FALSE(third.ClosedByServer(0));

    late.SendRequest(QStringLiteral("connect"), LoginProperties());
    const auto reply = late.Reply();
    ASSERT_TRUE(reply && reply->contains("result")) << (reply ? reply->dump() : "no reply");
}

// Every address holds one place: a newcomer displaces the oldest waiting connection, whatever
// the text of its address ("127.0.0.100" sorts before "127.0.0.30").
TEST(DSServer, DisplacementAmongEqualAddressesTakesTheOldest) {
    ServerFixture f;
    f.Server.Stop();
    f.Server.MaxPendingConnections = 4;
    f.Server.MaxPendingPerAddress = 2;
    f.Server.Start();
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (const char* a : {"127.0.0.30", "127.0.0.31", "127.0.0.32", "127.0.0.100"}) {
        waiting.push_back(std::make_unique<RawClient>(f.Port(), QString::fromLatin1(a)));
        ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == int(waiting.size()); }));
    }
    RawClient newcomer(f.Port(), QStringLiteral("127.0.0.40"));
    EXPECT_EQ(errorCode(waiting[0]->Reply()), DSWire::ServerBusy);
    EXPECT_FALSE(waiting[3]->ClosedByServer(200)) << "the newest waiting connection was displaced";
}

// Every waiting connection has begun to send its login: a newcomer still displaces the oldest,
// of its own address when that address is at its bound, of the address holding the most places
// when all are taken, and of all when every address holds one.
TEST(DSServer, DisplacementAmongConnectionsThatHaveBegunToSendTakesTheOldest) {
    ServerFixture f;
    f.Server.Stop();
    f.Server.MaxPendingConnections = 4;
    f.Server.MaxPendingPerAddress = 2;
    f.Server.PartialMessageTimeout = 10000; // the begun logins stay until the test ends
    f.Server.LoginTimeout = 10000;
    f.Server.Start();
    std::vector<std::unique_ptr<RawClient>> waiting;
    auto arrive = [&](const char* from) {
        waiting.push_back(std::make_unique<RawClient>(f.Port(), QString::fromLatin1(from)));
        waiting.back()->SendBytes(QByteArray("\0\0", 2)); // the first bytes of a login's length
    };
    auto displaced = [&](size_t i) {
        const bool busy = errorCode(waiting[i]->Reply()) == DSWire::ServerBusy;
        waiting[i].reset();
        return busy;
    };
    arrive("127.0.0.50");
    arrive("127.0.0.50");
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 2; }));
    arrive("127.0.0.50"); // its address is at its bound
    EXPECT_TRUE(displaced(0));
    EXPECT_FALSE(waiting[1]->ClosedByServer(200)) << "the newer one of the address was displaced";
    arrive("127.0.0.51");
    arrive("127.0.0.52");
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 4; }));
    arrive("127.0.0.53"); // every place taken: the address holding two gives its oldest
    EXPECT_TRUE(displaced(1));
    EXPECT_FALSE(waiting[2]->ClosedByServer(200)) << "the newer one of the address was displaced";
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 4; }));
    arrive("127.0.0.54"); // one place each: the oldest of all
    EXPECT_TRUE(displaced(2));
    for (size_t i : {3, 4, 5, 6})
        EXPECT_FALSE(waiting[i]->ClosedByServer(0)) << i;
}

TEST(DSServer, MessageSizeLimit) {
    ServerFixture f; // 64 KiB limit
    auto c = f.Connect();
    try {
        Echo(*c, QString(100 * 1024, QChar('x')));
        ADD_FAILURE() << "over-limit message accepted";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.startsWith(QStringLiteral("Mensagem de "))) << e.what();
    }
    EXPECT_THROW(Echo(*c, QStringLiteral("x")), Exception); // the server closed that connection
    EXPECT_FALSE(c->Connected());

    // A reply can outgrow its request (a record written back as text escapes its quote marks
    // again, four bytes for each): one over the limit is not written, an error takes its place,
    // and the session goes on.
    RawClient replies(f.Port());
    replies.Login();
    auto recordBack = [&](int quotes) {
        replies.SendFrame(
            R"({"jsonrpc":"2.0","id":5,"method":"TEcho.RecordText","params":[{"A":")" +
            QByteArray(quotes, '"').replace("\"", "\\\"") + R"("}]})");
        return replies.Reply();
    };
    auto reply = recordBack(15000); // 60,052 bytes back
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["result"].get<QString>(),
              QStringLiteral("{\"A\":\"") + QString(15000, '"').replace("\"", "\\\"") + "\"}");
    reply = recordBack(22500);
    EXPECT_EQ(errorCode(reply), -32000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["id"], 5);
    EXPECT_EQ((*reply)["error"]["message"].get<QString>(),
              QStringLiteral("A resposta de 90048 bytes passa do limite de 65536 bytes por "
                             "mensagem"));
    replies.SendRequest("TEcho.EChoString", {"ok"}, 6);
    reply = replies.Reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["result"], "ok");

    // Under the default limit a large record goes through whole.
    f.Server.Stop();
    f.Server.MaxMessageSize = DSWire::DefaultMaxMessageSize;
    f.Server.Start();
    c = f.Connect();
    const QString big(8 * 1024 * 1024, QChar(0xE7)); // "ç": two bytes each in UTF-8
    EXPECT_EQ(Echo(*c, big), big);

    // Under the limit, nesting deep enough to overflow a copy of the id is refused as
    // unreadable, and the server lives on.
    RawClient raw(f.Port());
    raw.Login();
    const int depth = 2'000'000;
    raw.SendFrame(R"({"jsonrpc":"2.0","method":"TEcho.Nothing","id":)" + QByteArray(depth, '[') +
                  QByteArray(depth, ']') + "}");
    EXPECT_EQ(errorCode(raw.Reply()), -32700);
    EXPECT_EQ(Echo(*c, QStringLiteral("alive")), QStringLiteral("alive"));
}

TEST(DSServer, AfterMarkCountsWholeNumbersInAnyFormAndRefusesOthers) {
    ServerFixture f;
    struct Case {
        const char* after;
        int code; // of the marked request sent right behind a failed one
    };
    const std::vector<Case> cases = {
        {"1", -32004},
        {"1.0", -32004},
        {"3.0", -32004},
        {"1e0", -32004},
        {"9223372036854775807", -32004},
        {"0", 0},
        {"0.0", 0},
        {"-0", 0},
        {"10e-1", -32004},
        {"0.1e1", -32004},
        {"1.5", -32600},
        {"0.999999999999999999999", -32600}, // read as a double it would be 1
        {"1.0000000000000000000001", -32600},
        {"\"1\"", -32600},
        {"null", -32600},
        {"true", -32600},
        {"-1", -32600}, // outside the range of request numbers
        {"-1.0", -32600},
        {"9223372036854775808", -32600},
        {"18446744073709551615", -32600},
        {"1e300", -32600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        RawClient raw(f.Port());
        raw.Login();
        raw.SendRequest("TEcho.Fail", {"falhou"}, 1);
        raw.SendFrame(QByteArray(R"({"jsonrpc":"2.0","id":2,"method":"TEcho.EChoString",)") +
                      R"("params":["x"],"after":)" + c.after + "}");
        EXPECT_EQ(errorCode(raw.Reply()), -32000); // the failed request
        const auto reply = raw.Reply();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(errorCode(reply), c.code);
        if (c.code == 0) {
            EXPECT_EQ((*reply)["result"], "x");
        }
    }
}

// The password is checked before a login takes a session place, and a few checks of one address
// run at a time: a wrong password is refused as such even when every place is taken, and a
// login whose address has all its checks under way waits its turn and hears "busy" at the end
// of its login time, while a login of another address goes through.
TEST(DSServer, PasswordIsCheckedBeforeASessionPlaceAFewChecksPerAddressAtATime) {
    ServerFixture f;
    f.Server.Stop();
    auto check = std::exchange(f.Server.OnConnect, {});
    std::atomic<bool> slowChecking{false};
    f.Server.OnCheckLogin = [check, &slowChecking](TDSConnectEventObject& e) {
        if (e.ConnectProperties.value(QStringLiteral("DSLogin")) == QLatin1String("lento")) {
            slowChecking = true;
            (void)TEcho::Gate.try_acquire_for(std::chrono::seconds(5));
            throw Exception(Refusal);
        }
        check(e);
    };
    f.Server.MaxConnections = 1;
    f.Server.MaxLoginChecksPerAddress = 1;
    f.Server.Start();
    auto in = f.Connect(); // the only session place
    auto loginWith = [&](const QString& login, const QString& password, const QString& from) {
        auto raw = std::make_unique<RawClient>(f.Port(), from);
        raw->SendRequest("connect", {{"DSLogin", login}, {"DSPassword", password}});
        return raw;
    };
    auto wrong = loginWith(Login, QStringLiteral("errada"), QString());
    EXPECT_EQ(errorCode(wrong->Reply()), -32001);
    auto right = loginWith(Login, AllByteUnits(), QString());
    EXPECT_EQ(errorCode(right->Reply()), -32003); // the session places are taken
    in.reset();
    ASSERT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 0; }));

    auto slow = loginWith(QStringLiteral("lento"), QStringLiteral("x"), QString());
    ASSERT_TRUE(WaitUntil([&] { return slowChecking.load(); })); // it holds the address's turn
    auto next = loginWith(Login, AllByteUnits(), QString());
    auto other = loginWith(Login, AllByteUnits(), QStringLiteral("127.0.0.2"));
    const auto otherReply = other->Reply();
    ASSERT_TRUE(otherReply.has_value());
    EXPECT_TRUE(otherReply->contains("result")) << otherReply->dump();
    const auto nextReply = next->Reply(5000); // waits the login time (2 s) for its turn
    EXPECT_EQ(errorCode(nextReply), -32003);
    ASSERT_TRUE(nextReply.has_value());
    EXPECT_EQ((*nextReply)["error"]["message"],
              "Servidor ocupado: muitos logins deste endereço aguardam a conferência da senha. "
              "Tente novamente.");
    TEcho::Gate.release();
    EXPECT_EQ(errorCode(slow->Reply()), -32001);
}

// The replies of all sessions share one memory budget: a call whose reply finds no room in time
// hears "busy" and its session goes on; a client that does not take its reply loses its session
// at the write time-out, and the budget it held serves the next call.
TEST(DSServer, ReplyBudgetIsSharedAndAReplyNotTakenEndsItsSession) {
    ServerFixture f;
    f.Server.Stop();
    f.Server.MaxMessageSize = 32 * 1024 * 1024;
    f.Server.MaxReplyMemory = 60 * 1024 * 1024;
    f.Server.WriteTimeout = 1500;
    f.Server.ReplyBudgetWait = 200;
    f.Server.Start();
    const QString big(24 * 1024 * 1024, QChar('x')); // more than the system buffers take
    // A client that logs in and calls, and never reads a byte of what comes back.
    RawClient stuck(f.Port());
    stuck.socket.setReadBufferSize(1);
    auto frame = [](const TJSONValue& request) {
        const QByteArray payload = JsonToUtf8(request);
        char head[4];
        qToBigEndian<quint32>(quint32(payload.size()), head);
        return QByteArray(head, 4) + payload;
    };
    const QByteArray calls =
        frame(
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "connect"}, {"params", LoginProperties()}}) +
        frame({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "TEcho.EChoString"}, {"params", {big}}});
    const int fd = int(stuck.socket.socketDescriptor());
    for (qsizetype sent = 0; sent < calls.size();) { // the descriptor does not block
        const ssize_t n = ::send(fd, calls.constData() + sent, size_t(calls.size() - sent), 0);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ASSERT_GT(::poll(&p, 1, 5000), 0);
            continue;
        }
        ASSERT_GT(n, 0);
        sent += n;
    }
    // Its reply is on the way (and holds its share of the budget) once some of it waits.
    ASSERT_TRUE(WaitUntil([&] {
        int pending = 0;
        return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 4096;
    }));
    auto c = f.Connect();
    try {
        Echo(*c, big);
        ADD_FAILURE() << "a reply past the budget was sent";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("O servidor está ocupado: as respostas em curso ocupam "
                                            "o limite de 62914560 bytes. Tente novamente."));
    }
    // The server gives up on the client that does not read: only c's session is left.
    EXPECT_TRUE(WaitUntil([&] { return f.Server.SessionCount() == 1; }, 5000));
    EXPECT_EQ(Echo(*c, big), big); // the same session, once the budget is free
}
