// A connection with a bound (CallTimeout): a call that gets no answer within it, over a link
// that goes silent or from a server busy with it, fails at the bound with EDatabaseTimeout and
// drops the attachment; ending a transaction or the attachment never waits longer than
// EndTimeout; and the next call, once the server answers again, connects again and works.
#include "FbTest.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "core/Exception.h"
#include "db/AbandonableCall.h"
#include "db/SQLConnection.h"

#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {
constexpr int Bound = 2;         // seconds
constexpr qint64 SlackMs = 2500; // the watchdog's grace, and a loaded machine

int Count(TSQLConnection& c) {
    return c.Execute(QStringLiteral("select count(*) from T")).Rows[0][0].ToInt();
}

class BoundedCallTest : public ::testing::Test {
protected:
    BoundedCallTest() {
        db.RunScript(QStringLiteral("create table T (ID integer not null primary key);\n"
                                    "insert into T values (1);"));
        db.Configure(c);
        c.Params.SetValue(QStringLiteral("Database"), ThroughRelay(db, relay));
        c.CallTimeout = Bound;
        c.Role = QStringLiteral("papel");
    }

    TestDatabase db;
    TestRelay relay{FirebirdPort(db.Server())};
    TSQLConnection c;
};
} // namespace

TEST_F(BoundedCallTest, ACallOverASilentLinkFailsAtTheBoundAndTheNextCallConnectsAgain) {
    TTransactionDesc td{1, xilREADCOMMITTED};
    struct Case {
        const char* name;
        std::function<void()> before; // made while the link still passes bytes
        std::function<void()> call;
    };
    const Case cases[] = {
        {"read", [] {}, [&] { Count(c); }},
        {"write", [] {},
         [&] { c.ExecuteDirect(QStringLiteral("update T set ID = ID where ID = 1")); }},
        {"start of a transaction", [] {}, [&] { auto guard = c.StartTransaction(td); }},
        {"statement in a transaction", [&] { c.StartTransaction(td).Release(); },
         [&] { c.ExecuteDirect(QStringLiteral("insert into T values (2)")); }},
        {"commit",
         [&] {
             c.StartTransaction(td).Release();
             c.ExecuteDirect(QStringLiteral("insert into T values (3)"));
         },
         [&] { c.Commit(td); }},
        {"connect", [&] { c.Close(); }, [&] { c.Open(); }},
        {"primary key", [] {}, [&] { c.PrimaryKeyColumns(QStringLiteral("T")); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_GE(Count(c), 1);
        k.before();
        relay.GoSilent();
        QElapsedTimer t;
        t.start();
        try {
            k.call();
            ADD_FAILURE() << "the call returned";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(IsConnectionFailure(e)) << e.what();
            EXPECT_EQ(e.Role, QStringLiteral("papel"));
            EXPECT_EQ(e.Message, QStringLiteral("o servidor não respondeu em 2 s"));
        }
        EXPECT_LT(t.elapsed(), Bound * 1000 + SlackMs);
        EXPECT_FALSE(c.Connected());
        EXPECT_FALSE(c.InTransaction());
        relay.Resume();
        EXPECT_GE(Count(c), 1); // the next call, on a new attachment
        EXPECT_TRUE(c.Connected());
    }
}

// A rollback or a close over a silent link ends the attachment instead of waiting: the server
// rolls the transaction back with it. Neither raises.
TEST_F(BoundedCallTest, EndingATransactionOrTheAttachmentNeverWaitsLong) {
    for (const bool fechar : {false, true}) {
        SCOPED_TRACE(fechar ? "close" : "rollback");
        TTransactionDesc td{1, xilREADCOMMITTED};
        auto guard = c.StartTransaction(td);
        c.ExecuteDirect(QStringLiteral("insert into T values (2)"));
        relay.GoSilent();
        QElapsedTimer t;
        t.start();
        if (fechar)
            c.Close();
        else
            c.Rollback(td);
        EXPECT_LT(t.elapsed(), TSQLConnection::EndTimeout * 1000 + SlackMs);
        EXPECT_FALSE(c.Connected());
        relay.Resume();
        EXPECT_EQ(Count(c), 1); // the row was never committed
    }
}

// On a live link the server is asked to cancel: a statement that waits for a row locked
// elsewhere (longer than the bound) ends at the bound; the lock holder is not disturbed.
TEST_F(BoundedCallTest, AStatementTheServerIsBusyWithIsCancelledAtTheBound) {
    auto holder = db.Connect();
    TTransactionDesc held{1, xilREADCOMMITTED};
    auto heldGuard = holder->StartTransaction(held);
    holder->ExecuteDirect(QStringLiteral("update T set ID = 1 where ID = 1"));
    c.LockTimeout = 60;
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(c.ExecuteDirect(QStringLiteral("update T set ID = 1 where ID = 1")),
                 EDatabaseTimeout);
    EXPECT_LT(t.elapsed(), Bound * 1000 + SlackMs);
    EXPECT_FALSE(c.Connected());
    holder->Commit(held);
    EXPECT_EQ(c.ExecuteDirect(QStringLiteral("update T set ID = 1 where ID = 1")), 1);
}

// A connect is bounded as a whole: over a link that passes each answer late but in time, or
// that passes the server's first reply and then goes silent (where the client library would wait
// without limit), it ends at the bound: the write is never made, the next connect works, and the
// attach left behind ends too.
TEST_F(BoundedCallTest, AConnectEndsAtTheBoundWhereverItStalls) {
    c.Close();
    relay.SetDelayMs(TestRelay::Down, 1200);
    EXPECT_THROW(c.ExecuteDirect(QStringLiteral("insert into T values (7)")), EDatabaseTimeout);
    EXPECT_FALSE(c.Connected());
    relay.SetDelayMs(TestRelay::Down, 0);
    EXPECT_EQ(Count(c), 1);

    for (const int callTimeout : {Bound, 0}) { // the call's bound, or the connect's own
        SCOPED_TRACE(callTimeout);
        c.Close();
        c.CallTimeout = callTimeout;
        c.ConnectTimeout = Bound;
        relay.StallNextAfterFirstReply();
        QElapsedTimer t;
        t.start();
        try {
            c.ExecuteDirect(QStringLiteral("insert into T values (8)"));
            ADD_FAILURE() << "connected";
        } catch (const EDatabaseTimeout& e) {
            EXPECT_EQ(e.Role, QStringLiteral("papel"));
            EXPECT_EQ(e.Message, QStringLiteral("o servidor não respondeu em 2 s"));
        }
        EXPECT_LT(t.elapsed(), Bound * 1000 + SlackMs);
        EXPECT_EQ(Count(c), 1); // the next connect
    }

    // The stalled attaches' sockets were shut down: their threads end, nothing is left waiting.
    QElapsedTimer t;
    t.start();
    while (AbandonableCall::AbandonedNow() > 0 && t.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(AbandonableCall::AbandonedNow(), 0);
}

// Cutting a stalled attach ends only that attach: a connection made to the same server while
// it stalled keeps working afterwards.
TEST_F(BoundedCallTest, CuttingAStalledConnectSparesAConnectionMadeMeanwhile) {
    c.Close();
    c.ConnectTimeout = Bound;
    relay.StallNextAfterFirstReply();
    std::thread stalled([&] {
        EXPECT_THROW(c.ExecuteDirect(QStringLiteral("insert into T values (9)")), EDatabaseTimeout);
    });
    QElapsedTimer t;
    t.start();
    while (relay.Connections() < 1 && t.elapsed() < 5000) // the stalled attach has its socket
        QThread::msleep(5);

    TSQLConnection other;
    db.Configure(other);
    other.Params.SetValue(QStringLiteral("Database"), ThroughRelay(db, relay));
    other.ConnectTimeout = 10;
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = other.StartTransaction(td);
    other.ExecuteDirect(QStringLiteral("insert into T values (10)"));
    stalled.join();

    // The transaction lives on the attachment made while the other attach stalled.
    EXPECT_NO_THROW(other.Commit(td)) << "the cut of the stalled attach hit this connection";
    EXPECT_EQ(Count(other), 2);
}
