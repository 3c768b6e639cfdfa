// SIGTERM to the branch server programs while sessions are writing and one waits for a row
// locked at the branch: every stop is clean (exit status 0) and no record is half-written.
#include "BranchFixture.h"
#include "BranchServer.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace branchtest;

namespace {

constexpr int Children = 3;

TJSONValue Record(int cod) {
    TJSONValue data = TJSONValue::array();
    for (int k = 0; k < Children; ++k)
        data.push_back(Contato(cod * 10 + k, cod, "c"));
    return Cliente(cod, "gravado", data);
}

// One run: a server process, a session writing records without pause and a session whose call
// waits for the locked row; SIGTERM comes while both are in the middle of a call.
class Run {
public:
    Run(const Branch& b, const QString& program, int number)
        : server_(b.db, program), first_(number * 100'000) {
        writer_ = std::thread([this] {
            try {
                Session s(server_.Port());
                s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                         QStringLiteral("GEN_CLIENTE"));
                for (int cod = first_ + 1; !stopped_; ++cod) {
                    s.Sincronizar(Record(cod));
                    ++written_;
                }
            } catch (const std::exception&) {
                // the server stopped under the call
            }
        });
        waiter_ = std::thread([this] {
            try {
                Session s(server_.Port());
                s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QString());
                waiting_ = true;
                s.Sincronizar(Record(LockedRow));
            } catch (const std::exception&) {
                // the stop interrupted the wait, or the server was gone
            }
        });
    }
    ~Run() {
        stopped_ = true;
        writer_.join();
        waiter_.join();
    }

    qint64 Pid() { return server_.Process().processId(); }
    bool Busy() const { return written_ > 0 && waiting_; }
    int Terminate() { return server_.Terminate(); }

    static constexpr int LockedRow = 7;

private:
    BranchServerProcess server_;
    const int first_;
    std::atomic<bool> stopped_{false}, waiting_{false};
    std::atomic<int> written_{0};
    std::thread writer_, waiter_;
};

// Statements of the process `pid` running (or waiting) on the branch database.
int RunningStatements(Branch& b, qint64 pid) {
    return b
        .Query(QStringLiteral("select count(*) from mon$statements s join mon$attachments a on "
                              "a.mon$attachment_id = s.mon$attachment_id where s.mon$state = 1 "
                              "and a.mon$remote_pid = %1")
                   .arg(pid))
        .Rows[0][0]
        .ToInt();
}

void TerminateRepeatedly(const QString& program) {
    Branch b;
    b.sql->Execute(QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (?, 'antes')"),
                   TParams{{QString(), Run::LockedRow}});
    auto user = b.db.Connect(); // a branch user keeps the row locked throughout
    TTransactionDesc td = NewTransactionDesc(9999);
    TTransactionGuard guard = user->StartTransaction(td);
    user->ExecuteDirect(QStringLiteral("update CLIENTE set CLINOME = 'usuario' where CLICOD = %1")
                            .arg(Run::LockedRow));

    constexpr int runs = 50, atOnce = 10;
    int clean = 0;
    for (int batch = 0; batch < runs / atOnce; ++batch) {
        std::vector<std::unique_ptr<Run>> group;
        for (int i = 0; i < atOnce; ++i)
            group.push_back(std::make_unique<Run>(b, program, batch * atOnce + i + 1));
        for (auto& run : group) {
            // Both sessions in the middle of a call: one writing, one waiting for the row.
            QDeadlineTimer deadline(20000);
            while (!(run->Busy() && RunningStatements(b, run->Pid()) > 0) && !deadline.hasExpired())
                QThread::msleep(5);
            ASSERT_FALSE(deadline.hasExpired()) << "run never got busy";
        }
        for (auto& run : group) {
            QThread::msleep(QRandomGenerator::global()->bounded(10));
            ::kill(pid_t(run->Pid()), SIGTERM);
        }
        for (auto& run : group) {
            const int rc = run->Terminate(); // the exit status, -1 for a crash or no exit in 15 s
            EXPECT_EQ(rc, 0) << qPrintable(program);
            clean += rc == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(clean, runs);
    user->Rollback(td);

    // Every record is whole: each master with all its children, and the locked row untouched.
    const TSQLResult partial = b.Query(
        QStringLiteral(
            "select c.CLICOD, count(k.CCOCOD) from CLIENTE c left join CLIENTE_CONTATO k on "
            "k.CLICOD = c.CLICOD where c.CLICOD <> %1 group by c.CLICOD having count(k.CCOCOD) <> "
            "%2")
            .arg(Run::LockedRow)
            .arg(Children));
    EXPECT_TRUE(partial.Rows.isEmpty()) << partial.Rows.size() << " records half-written";
    EXPECT_GT(b.Query(QStringLiteral("select count(*) from CLIENTE")).Rows[0][0].ToInt(), runs);
    EXPECT_EQ(
        b.Query(QStringLiteral("select CLINOME from CLIENTE where CLICOD = %1").arg(Run::LockedRow))
            .Rows[0][0]
            .ToString(),
        QStringLiteral("antes"));
}

} // namespace

TEST(Termination, TesslyStopsCleanlyUnderCalls) {
    TerminateRepeatedly(QStringLiteral("Tessly"));
}

TEST(Termination, DunmarStopsCleanlyUnderCalls) {
    TerminateRepeatedly(QStringLiteral("Dunmar"));
}

namespace {

// SIGTERM while 32 sessions send records one after another: every call the server answered as
// done is in the branch, and every call it did not answer so is absent; the exit is clean.
void EveryWrittenRecordIsAnswered(const QString& program) {
    Branch b;
    BranchServerProcess server(b.db, program);
    constexpr int sessions = 32;
    std::mutex m;
    std::set<int> acknowledged, unanswered;
    std::atomic<int> calls{0}, ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < sessions; ++t)
        threads.emplace_back([&, t] {
            std::unique_ptr<Session> s;
            try {
                s = std::make_unique<Session>(server.Port());
                s->Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                          QStringLiteral("GEN_CLIENTE"));
                ++ready;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "session " << t << ": " << e.what();
                return;
            }
            for (int cod = (t + 1) * 100'000;; ++cod) {
                try {
                    s->Sincronizar(Record(cod));
                    ++calls;
                    std::lock_guard g(m);
                    acknowledged.insert(cod);
                } catch (const std::exception&) {
                    std::lock_guard g(m);
                    unanswered.insert(cod); // an error answer, or none
                    return;
                }
            }
        });
    QDeadlineTimer deadline(30000);
    // Every session logged in (their password checks take turns) and all of them calling.
    while ((ready < sessions || calls < sessions * 5) && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_FALSE(deadline.hasExpired()) << "the sessions never got going";
    EXPECT_EQ(server.Terminate(), 0) << qPrintable(program);
    for (auto& t : threads)
        t.join();

    std::set<int> present;
    for (const TRow& row : b.Query(QStringLiteral("select CLICOD from CLIENTE")).Rows)
        present.insert(row[0].ToInt());
    int lost = 0, silent = 0;
    for (int cod : acknowledged)
        lost += present.count(cod) ? 0 : 1;
    for (int cod : unanswered)
        silent += present.count(cod) ? 1 : 0;
    std::printf("%zu calls acknowledged, %zu not; %d written but unanswered\n", acknowledged.size(),
                unanswered.size(), silent);
    EXPECT_EQ(lost, 0) << "acknowledged but not written";
    EXPECT_EQ(silent, 0) << "written but not acknowledged";
    EXPECT_EQ(present.size(), acknowledged.size());
}

} // namespace

TEST(Termination, TesslyAnswersEveryRecordItWritesWhileStopping) {
    EveryWrittenRecordIsAnswered(QStringLiteral("Tessly"));
}

TEST(Termination, DunmarAnswersEveryRecordItWritesWhileStopping) {
    EveryWrittenRecordIsAnswered(QStringLiteral("Dunmar"));
}
