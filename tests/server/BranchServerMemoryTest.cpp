// A real branch server (Tessly, Dunmar) after bursts of large records: the memory a burst took
// goes back to the system once its sessions have closed. A burst of large texts shows that
// large blocks come straight from the system; a burst of records with many child rows (many
// small blocks in every session's arena) that the free memory of the arenas is handed back.
#include "BranchFixture.h"
#include "BranchServer.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace branchtest;

namespace {

// Resident size once it has settled (freed memory may take a moment to be handed back).
qint64 SettledResidentKb(const BranchServerProcess& server) {
    qint64 last = server.StatusKb("VmRSS");
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
        QThread::msleep(250);
        const qint64 now = server.StatusKb("VmRSS");
        if (now >= last - 1024)
            return now;
        last = now;
    }
    return last;
}

// A burst: sessions at once, each applying one record and closing.
struct Burst {
    const char* Name;
    int Sessions;
    std::function<TJSONValue(int session)> Record;
    qint64 GrowthKb; // what the server may hold afterwards above what it held before
};

const std::string LargeText(4 * 1024 * 1024, 'x');

} // namespace

class BranchServerMemory : public ::testing::TestWithParam<const char*> {};

// Each burst leaves the server within a few megabytes of what it held before (here the child
// rows leave about 6 MB, 13 to 16 MB without the trimming of the arenas; the large texts about
// 7 MB, 50 to 110 MB without large blocks straight from the system), and 1,000 small calls
// afterwards take nothing that stays.
TEST_P(BranchServerMemory, ResidentSizeReturnsAfterBurstsOfLargeRecords) {
    Branch b;
    BranchServerProcess server(b.db, QString::fromLatin1(GetParam()));
    {
        Session warmUp(server.Port()); // an idle server that has served a login
        warmUp.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                      QStringLiteral("GEN_CLIENTE"));
        warmUp.Sincronizar(Cliente(1, "pequeno"));
    }
    qint64 before = SettledResidentKb(server);

    const Burst bursts[] = {
        {"32 records with 1,000 child rows", 32,
         [](int t) {
             TJSONValue contatos = TJSONValue::array();
             for (int k = 0; k < 1000; ++k)
                 contatos.push_back(Contato(100000 + t * 1000 + k, 200 + t, "contato"));
             return Cliente(200 + t, "com filhas", contatos);
         },
         10 * 1024},
        {"64 records with a 4 MB text", 64,
         [](int t) {
             TJSONValue record = Cliente(100 + t, "grande");
             record["CLIOBS"] = LargeText;
             return record;
         },
         30 * 1024},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.Name);
        // Logged in one after another: the password checks of one address take turns within
        // the login bound, and a loaded machine would turn some of them away. The records then
        // go in at once.
        std::vector<std::unique_ptr<Session>> sessions;
        for (int t = 0; t < burst.Sessions; ++t) {
            sessions.push_back(std::make_unique<Session>(server.Port()));
            sessions.back()->Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                                    QStringLiteral("GEN_CLIENTE"));
        }
        RunSessionsAtOnce(burst.Sessions, [&](int t) {
            sessions[size_t(t)]->Sincronizar(burst.Record(t));
            sessions[size_t(t)].reset();
        });
        const qint64 peak = server.StatusKb("VmHWM");
        const qint64 after = SettledResidentKb(server);
        std::printf("%s: resident size before %lld kB, peak so far %lld kB, afterwards %lld kB\n",
                    burst.Name, before, peak, after);
#if !defined(__SANITIZE_ADDRESS__)
        // (The address sanitizer keeps freed memory in quarantine, so the bound is not read there.)
        EXPECT_LE(after, before + burst.GrowthKb) << "the burst's memory stayed with the server";
#endif
        before = after;
    }
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CLIENTE where char_length(CLIOBS) = %1")
                          .arg(LargeText.size()))
                  .Rows[0][0]
                  .ToInt(),
              64);
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CLIENTE_CONTATO")).Rows[0][0].ToInt(),
              32 * 1000);

    // 1,000 small calls of every kind afterwards, on a few sessions.
    RunSessionsAtOnce(4, [&](int t) {
        Session s(server.Port());
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        for (int i = 0; i < 250; ++i) {
            switch (i % 3) {
            case 0:
                s.Sincronizar(Cliente(
                    1000 + t * 1000 + i, "pequeno",
                    TJSONValue::array({Contato(10000 + t * 1000 + i, 1000 + t * 1000 + i, "c")})));
                break;
            case 1:
                s.Call(QStringLiteral("EChoString"), {Echo});
                break;
            default:
                s.Call(QStringLiteral("getTableName"));
                break;
            }
        }
    });
    const qint64 afterSmall = SettledResidentKb(server);
    std::printf("after 1000 small calls: %lld kB\n", afterSmall);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(afterSmall, before + 2 * 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, BranchServerMemory, ::testing::Values("Tessly", "Dunmar"),
                         [](const auto& info) { return std::string(info.param); });

// 16 sessions ask at once for a reply of 64 MB each: the replies being built or written hold at
// most the server's reply budget (256 MB) together, and a call that finds no room in time is
// told the server is busy. Every other call gets its whole reply.
TEST(BranchServerReplyBudget, LargeRepliesAtOnceStayUnderTheBudget) {
    Branch b;
    BranchServerProcess server(b.db);
    {
        Session warmUp(server.Port());
        EXPECT_EQ(warmUp.Call(QStringLiteral("EChoString"), {Echo}), Echo);
    }
    const qint64 before = server.StatusKb("VmHWM");
    const QString as(32000, 'a');
    std::atomic<int> whole{0}, busy{0};
    RunSessionsAtOnce(16, [&](int) {
        Session s(server.Port());
        try {
            const QString reply =
                s.Call(QStringLiteral("Substituir"), {QString(), QString(1000, QChar(0xE9)), as});
            EXPECT_EQ(reply.size(), 32000 + 32000 * 1000 + 2);
            ++whole;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.startsWith(QStringLiteral("O servidor está ocupado")))
                << e.what();
            ++busy;
        }
    });
    const qint64 peak = server.StatusKb("VmHWM");
    std::printf("16 replies of 64 MB at once: %d whole, %d busy; peak resident size %lld kB more "
                "than before\n",
                whole.load(), busy.load(), peak - before);
    EXPECT_GE(whole, 1);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(peak - before, (256 + 96) * 1024) << "kB for 16 replies of 64 MB";
#endif
}
