// A real branch server (Tessly) after a burst of large records: the memory the burst took goes
// back to the system once its sessions have closed.
#include "BranchFixture.h"
#include "BranchServer.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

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

} // namespace

// 64 sessions each apply a record with a 4 MB text at once and close; afterwards the server
// holds about what it held idle, and the same after many small calls.
TEST(BranchServerMemory, ResidentSizeReturnsAfterABurstOfLargeRecords) {
    Branch b;
    BranchServerProcess server(b.db);
    {
        Session warmUp(server.Port()); // an idle server that has served a login
        warmUp.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                      QStringLiteral("GEN_CLIENTE"));
        warmUp.Sincronizar(Cliente(1, "pequeno"));
    }
    const qint64 idle = SettledResidentKb(server);

    constexpr int sessions = 64;
    const std::string obs(4 * 1024 * 1024, 'x');
    RunSessionsAtOnce(sessions, [&](int t) {
        Session s(server.Port());
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        TJSONValue record = Cliente(100 + t, "grande");
        record["CLIOBS"] = obs;
        s.Sincronizar(record);
    });
    const qint64 peak = server.StatusKb("VmHWM");
    const qint64 afterBurst = SettledResidentKb(server);
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CLIENTE where char_length(CLIOBS) = %1")
                          .arg(obs.size()))
                  .Rows[0][0]
                  .ToInt(),
              sessions);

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
    std::printf("resident size: idle %lld kB, peak %lld kB, after the burst %lld kB, after 1000 "
                "small calls %lld kB\n",
                idle, peak, afterBurst, afterSmall);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed memory in quarantine, so the bound is not read there.)
    const qint64 bound = 2 * idle + 50 * 1024;
    EXPECT_LE(afterBurst, bound) << "the burst's memory stayed with the server";
    EXPECT_LE(afterSmall, bound);
#endif
}
