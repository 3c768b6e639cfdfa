// Record apply throughput of one branch server (Tessly): Sincronizar calls per second with 1, 8
// and 32 sessions at once, each session on rows of its own, every call one master row with
// three child rows; beside it, the same write done directly on the database by one connection
// (one transaction: the master, its three children, the two generators). Databases keep forced
// writes on. Then the time per child row of one record sent again, at 1,000 and at 32,000 child
// rows, and their ratio. Usage: sincronizar_bench [seconds per run]
#include "BranchServer.h"
#include "Criptograph.h"
#include "FbTest.h"
#include "core/Exception.h"
#include "remote/DSClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace {

TJSONValue Record(int cod) {
    TJSONValue data = TJSONValue::array();
    for (int k = 0; k < 3; ++k)
        data.push_back({{"CCOCOD", std::to_string(cod * 10 + k)},
                        {"CLICOD", std::to_string(cod)},
                        {"CCONOME", "contato"}});
    return {{"CLICOD", std::to_string(cod)},
            {"CLINOME", "Cliente " + std::to_string(cod)},
            {"CLILIMITE", 10.5},
            {"CLIENTE_CONTATO",
             {{"FK_FIELDNAME", "CLICOD"},
              {"PK_FIELDNAME", "CCOCOD"},
              {"GENERATOR", "GEN_CLIENTE_CONTATO"},
              {"DATA", data}}}};
}

// Writes per second of the same rows done directly: one transaction per master.
double DirectWrites(const TestDatabase& db, double seconds) {
    auto c = db.Connect();
    QElapsedTimer t;
    t.start();
    int done = 0;
    for (int cod = 1'000'000; t.elapsed() < seconds * 1000; ++cod, ++done) {
        TTransactionDesc td = NewTransactionDesc(9999);
        auto guard = c->StartTransaction(td);
        c->Execute(QStringLiteral("update or insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) "
                                  "values (?, ?, 10.5) matching (CLICOD)"),
                   TParams{{QString(), cod}, {QString(), QStringLiteral("Cliente %1").arg(cod)}});
        for (int k = 0; k < 3; ++k)
            c->Execute(QStringLiteral("update or insert into CLIENTE_CONTATO (CCOCOD, CLICOD, "
                                      "CCONOME) values (?, ?, 'contato') matching (CCOCOD)"),
                       TParams{{QString(), cod * 10 + k}, {QString(), cod}});
        for (const char* g :
             {"GEN_CLIENTE_CONTATO,CCOCOD,CLIENTE_CONTATO", "GEN_CLIENTE,CLICOD,CLIENTE"}) {
            const QStringList p = QString::fromLatin1(g).split(',');
            const QString max =
                c->Execute(QStringLiteral("select coalesce(max(%1), 0) from %2").arg(p[1], p[2]))
                    .Rows[0][0]
                    .ToString();
            c->ExecuteDirect(QStringLiteral("SET GENERATOR %1 TO %2").arg(p[0], max));
        }
        c->Commit(td);
    }
    return done / (t.nsecsElapsed() / 1e9);
}

// Logs c in as the headquarters and names CLIENTE as its table.
void OpenOnCliente(TDSRemoteConnection& c, int port) {
    c.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c.Params.SetValue(QStringLiteral("port"), QString::number(port));
    c.Params.SetValue(QStringLiteral("DSLogin"), QStringLiteral("MATRIZ"));
    c.Params.SetValue(QStringLiteral("DSPassword"), QStringLiteral("segredo"));
    c.Open();
    for (auto [method, value] :
         {std::pair{"setTableName", "CLIENTE"}, std::pair{"setKeyField", "CLICOD"},
          std::pair{"setGeneratorName", "GEN_CLIENTE"}}) {
        TDSCommand cmd(c);
        cmd.Text = QStringLiteral("TTabelaGenerica.") + QLatin1String(method);
        cmd.Parameters[0].SetString(QLatin1String(value));
        cmd.ExecuteUpdate();
    }
}

void Sincronizar(TDSRemoteConnection& c, const TJSONValue& record) {
    TDSCommand cmd(c);
    cmd.Text = QStringLiteral("TTabelaGenerica.Sincronizar");
    cmd.Parameters[0].SetJSONValue(record);
    cmd.ExecuteUpdate();
}

// Sincronizar calls per second with `sessions` sessions calling at once for `seconds`.
double Calls(int port, int sessions, double seconds, int run) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    std::latch ready(sessions + 1);
    QElapsedTimer t;
    for (int s = 0; s < sessions; ++s)
        threads.emplace_back([&, s] {
            // Each session's connection is made and used on its own thread.
            TDSRemoteConnection c;
            OpenOnCliente(c, port);
            ready.count_down();
            ready.wait();
            for (int i = 0; !stop; ++i) {
                Sincronizar(c, Record(run * 100'000 + s * 1000 + i % 1000 + 1));
                ++calls;
            }
        });
    ready.arrive_and_wait(); // every session has logged in and named its table
    t.start();
    const long before = calls;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : threads)
        th.join();
    return (calls - before) / (t.nsecsElapsed() / 1e9);
}

// One master with `children` child rows, its child keys starting at firstKey.
TJSONValue LargeRecord(int cod, int children, int firstKey) {
    TJSONValue data = TJSONValue::array();
    for (int k = 0; k < children; ++k)
        data.push_back({{"CCOCOD", std::to_string(firstKey + k)},
                        {"CLICOD", std::to_string(cod)},
                        {"CCONOME", "contato " + std::to_string(k)}});
    return {{"CLICOD", std::to_string(cod)},
            {"CLINOME", "Cliente " + std::to_string(cod)},
            {"CLIENTE_CONTATO",
             {{"FK_FIELDNAME", "CLICOD"},
              {"PK_FIELDNAME", "CCOCOD"},
              {"GENERATOR", "GEN_CLIENTE_CONTATO"},
              {"DATA", data}}}};
}

// Microseconds per child row of one record applied again (every child row found and edited).
double MicrosecondsPerChild(int port, int cod, int children) {
    TDSRemoteConnection c;
    OpenOnCliente(c, port);
    const TJSONValue record = LargeRecord(cod, children, cod * 100'000);
    auto apply = [&] { Sincronizar(c, record); };
    apply(); // the rows are in
    QElapsedTimer t;
    t.start();
    apply();
    return t.nsecsElapsed() / 1e3 / children;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, atof(argv[1])) : 5.0;
    try {
        TestDatabase db({QStringLiteral("branch.sql")}, true);
        db.Connect()->Execute(
            QStringLiteral(
                "insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'MATRIZ', ?)"),
            TParams{{QString(), TCriptograph::Encrypt(QStringLiteral("segredo"), 4802)}});
        BranchServerProcess server(db);
        const double direct = DirectWrites(db, seconds);
        std::printf("direct write, one connection: %8.1f per s\n", direct);
        double one = 0;
        int run = 0;
        for (int sessions : {1, 8, 32}) {
            const double rate = Calls(server.Port(), sessions, seconds, ++run);
            if (sessions == 1)
                one = rate;
            std::printf("Sincronizar, %2d session(s):  %8.1f calls/s  %5.2fx one session  "
                        "%5.2fx the direct write\n",
                        sessions, rate, rate / one, rate / direct);
        }
        const double small = MicrosecondsPerChild(server.Port(), 9001, 1000);
        const double large = MicrosecondsPerChild(server.Port(), 9002, 32000);
        std::printf("record sent again: %.1f us per child row at 1,000, %.1f us at 32,000: "
                    "%.2fx\n",
                    small, large, large / small);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sincronizar_bench: %s\n", qPrintable(ExceptionMessage(e)));
        return 1;
    }
    return 0;
}
