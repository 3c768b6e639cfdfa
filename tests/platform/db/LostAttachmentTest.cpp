// A connection whose attachment the server ends (deleted from MON$ATTACHMENTS, database shut
// down) never blocks, and the next use after the server is back works.
#include "Deadline.h"
#include "FbTest.h"
#include "WireRelay.h"
#include "core/Exception.h"
#include "db/SQLConnection.h"

#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {
void Fill(TSQLConnection& c) {
    c.ExecuteDirect(QStringLiteral("create table MESTRE (ID integer primary key, TEXTO blob "
                                   "sub_type 1)"));
    c.ExecuteDirect(QStringLiteral("create table FILHA (ID integer primary key, MESTRE integer)"));
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = c.StartTransaction(td);
    for (int i = 0; i < 500; ++i) {
        c.Execute(QStringLiteral("insert into MESTRE values (?, 'texto')"),
                  TParams{{QString(), i}});
        c.Execute(QStringLiteral("insert into FILHA values (?, ?)"),
                  TParams{{QString(), i}, {QString(), i / 10}});
    }
    c.Commit(td);
}

qint64 One(TSQLConnection& c) {
    return c.Execute(QStringLiteral("select count(*) from MESTRE")).Rows[0][0].ToInt64();
}

// A use of a connection whose server side went away ends within seconds or fails the test.
constexpr std::chrono::seconds UseLimit{15};
} // namespace

// The attachment is deleted while statements run (a master row, then its child rows, in one
// transaction), at a different moment in each round: every round ends within seconds, and the
// connection then works again.
TEST(LostAttachment, KilledWhileWorkingNeverBlocks) {
    TestDatabase db;
    auto c = db.Connect();
    Fill(*c);
    for (int delayMs : {20, 50, 80, 110, 140, 170, 200, 230}) {
        TStepDeadline limit("the round killed after " + std::to_string(delayMs) + " ms", UseLimit);
        std::jthread killer([&] {
            QThread::msleep(delayMs);
            db.KillAttachments();
        });
        QElapsedTimer round;
        round.start();
        QString error;
        try {
            for (int i = 0; !round.hasExpired(2000); ++i) {
                TTransactionDesc td{1, xilREADCOMMITTED};
                auto guard = c->StartTransaction(td);
                c->Execute(QStringLiteral("select * from MESTRE where ID = ?"),
                           TParams{{QString(), i % 500}});
                c->Execute(QStringLiteral("select * from FILHA where MESTRE = ?"),
                           TParams{{QString(), i % 50}});
                c->Commit(td);
            }
        } catch (const EDatabaseError& e) {
            error = e.Message;
        }
        killer.join();
        EXPECT_LT(round.elapsed(), 10000)
            << "round of " << delayMs << " ms: " << error.toStdString();
        if (!error.isEmpty()) {
            EXPECT_FALSE(c->Connected()) << error.toStdString();
        }
        EXPECT_EQ(One(*c), 500);
    }
}

// Dropped between two uses, with no transaction open: the next use connects again once and
// works, whatever it is; while the database is down, it fails at once with the server's text.
TEST(LostAttachment, DroppedBetweenUsesTheNextUseWorks) {
    TestDatabase db;
    auto c = db.Connect();
    Fill(*c);
    int connects = 0;
    c->BeforeConnect = [&] { ++connects; };

    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"read", [&] { EXPECT_EQ(One(*c), 500); }},
        {"write",
         [&] {
             EXPECT_EQ(
                 c->ExecuteDirect(QStringLiteral("update MESTRE set TEXTO = 'x' where ID = 1")), 1);
         }},
        {"transaction",
         [&] {
             TTransactionDesc td{1, xilREADCOMMITTED};
             auto guard = c->StartTransaction(td);
             EXPECT_EQ(One(*c), 500);
             c->Commit(td);
         }},
        {"describe",
         [&] { EXPECT_EQ(c->Describe(QStringLiteral("select * from FILHA")).size(), 2); }},
        {"keys", [&] { EXPECT_EQ(c->PrimaryKeyColumns(QStringLiteral("FILHA")).size(), 1); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        TStepDeadline limit(std::string("the ") + name + " after the attachment was dropped",
                            UseLimit);
        One(*c);
        c->PrimaryKeyColumns(QStringLiteral("MESTRE")); // something cached on the attachment

        db.KillAttachments();
        connects = 0;
        use();
        EXPECT_EQ(connects, 1);

        db.ShutDown();
        QElapsedTimer down;
        down.start();
        EXPECT_THROW(One(*c), EDatabaseError);
        EXPECT_LT(down.elapsed(), 10000);
        db.BringOnline();
        connects = 0;
        use();
        EXPECT_EQ(connects, 1);
    }
}

// A statement whose commit reached the server, but whose answer was lost with the link, is not
// run again over a new attachment: the caller hears of the failure, and the change was made
// once. A statement that failed before its commit was sent is run again (above).
TEST(LostAttachment, CommitWhoseAnswerIsLostIsNotRunAgain) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table CONTA (ID integer primary key, N integer);\n"
                                "insert into CONTA values (1, 0);\n"));
    WireRelay relay(db.Server().Port());
    TSQLConnection c;
    db.Configure(c);
    c.Params.SetValue(QStringLiteral("Database"), db.DatabaseVia(relay.Port()));
    const QString add = QStringLiteral("update CONTA set N = N + 1 where ID = 1");
    auto n = [&] {
        return db.Connect()->Execute(QStringLiteral("select N from CONTA")).Rows[0][0].ToInt();
    };
    TStepDeadline limit("the statements through the relay", UseLimit);
    c.ExecuteDirect(add); // prepared now, kept for the next ones
    const auto before = relay.RoundTrips();
    c.ExecuteDirect(add);
    const int trips = int(relay.RoundTrips() - before);
    ASSERT_GE(trips, 2) << "a write in a transaction of its own takes its statement and a commit";
    relay.CutAtRoundTrip(trips); // the last one: the commit
    EXPECT_THROW(c.ExecuteDirect(add), EDatabaseError);
    EXPECT_EQ(n(), 3) << "the committed statement ran again";
    c.ExecuteDirect(add); // the next use connects again
    EXPECT_EQ(n(), 4);
}
