// Record applies of several sessions at once on a real branch server (Tessly): a row locked at
// the branch holds only the calls on that row, and generators keep up with the highest key.
#include "BranchFixture.h"
#include "BranchServer.h"
#include "uDMContainer.h"
#include "uSincronizarSeam.h"

#include <QScopeGuard>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace branchtest;

namespace {

// True once a statement of another attachment is running (waiting) on the branch database.
bool StatementWaiting(Branch& b, const QString& like) {
    return b.Query(QStringLiteral("select count(*) from mon$statements s where s.mon$state = "
                                  "1 and s.mon$attachment_id <> current_connection and "
                                  "s.mon$sql_text containing '%1'")
                       .arg(like))
               .Rows[0][0]
               .ToInt() > 0;
}

TJSONValue Produto(int cod, const char* nome) {
    return TJSONValue{{"PROCOD", std::to_string(cod)}, {"PRONOME", nome}};
}

} // namespace

TEST(BranchServerConcurrency, ALockedRowHoldsOnlyTheCallsOnThatRow) {
    Branch b;
    b.Query(QStringLiteral(
        "create table PRODUTO (PROCOD integer not null primary key, PRONOME varchar(40))"));
    b.Query(QStringLiteral("create generator GEN_PRODUTO"));
    BranchServerProcess server(b.db);
    {
        Session s(server.Port());
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        s.Sincronizar(Cliente(1, "antes"));
        s.Sincronizar(Cliente(2, "antes", TJSONValue{Contato(20, 2, "c")}));
    }

    // A branch user edits row 1 and keeps the transaction open.
    auto user = b.db.Connect();
    TTransactionDesc td = NewTransactionDesc(1);
    TTransactionGuard guard = user->StartTransaction(td);
    user->ExecuteDirect(QStringLiteral("update CLIENTE set CLINOME = 'usuario' where CLICOD = 1"));

    Session waiting(server.Port());
    waiting.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                   QStringLiteral("GEN_CLIENTE"));
    auto onLockedRow = std::async(std::launch::async,
                                  [&] { return waiting.SincronizarError(Cliente(1, "matriz")); });
    QDeadlineTimer deadline(20000);
    while (!StatementWaiting(b, QStringLiteral("CLIENTE")) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(deadline.hasExpired()) << "the call on row 1 never reached the database";

    // Meanwhile other sessions write another row of that table and a row of another table.
    std::vector<std::future<QString>> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(std::async(std::launch::async, [&, i] {
            Session s(server.Port());
            if (i % 2 == 0) {
                s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                         QStringLiteral("GEN_CLIENTE"));
                return s.SincronizarError(
                    Cliente(2 + i, "outra linha", TJSONValue{Contato(30 + i, 2 + i, "c")}));
            }
            s.Target(QStringLiteral("PRODUTO"), QStringLiteral("PROCOD"),
                     QStringLiteral("GEN_PRODUTO"));
            return s.SincronizarError(Produto(i, "outra tabela"));
        }));
    for (auto& f : others) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "a call on another row waited for the locked one";
        EXPECT_EQ(f.get(), QStringLiteral("<no error>"));
    }
    EXPECT_EQ(onLockedRow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), 4);
    EXPECT_EQ(Generator(b, "GEN_PRODUTO"), 3);

    // The user commits: the waiting call fails with the database's own message, rolled back.
    user->Commit(td);
    const QString error = onLockedRow.get();
    EXPECT_TRUE(error.contains(QStringLiteral("update conflicts with concurrent update")))
        << error.toStdString();
    EXPECT_EQ(b.Query(QStringLiteral("select CLINOME from CLIENTE where CLICOD = 1"))
                  .Rows[0][0]
                  .ToString(),
              QStringLiteral("usuario"));
}

// Many sessions write rows of one table and its child table in crossing key orders; every
// generator ends at the highest key, and calls on one row take turns.
TEST(BranchServerConcurrency, GeneratorsEndAtTheHighestKeyAfterConcurrentApplies) {
    Branch b;
    BranchServerProcess server(b.db);
    constexpr int sessions = 12, calls = 15;
    RunSessionsAtOnce(sessions, [&](int t) {
        Session s(server.Port());
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        for (int i = 0; i < calls; ++i) {
            // Half the sessions go down from high keys, half up from low ones, and every third
            // call writes a row all sessions share.
            const int cod = i % 3 == 2 ? 1 : (t % 2 ? 1000 - t * calls - i : 10 + t * calls + i);
            s.Sincronizar(
                Cliente(cod, "concorrente", TJSONValue{Contato(cod * 10 + t % 3, cod, "c")}));
        }
    });
    const auto highest = [&](const char* column, const char* table) {
        return b
            .Query(QStringLiteral("select max(%1) from %2")
                       .arg(QLatin1String(column), QLatin1String(table)))
            .Rows[0][0]
            .ToInt64();
    };
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), highest("CLICOD", "CLIENTE"));
    EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), highest("CCOCOD", "CLIENTE_CONTATO"));
}

// One apply is held between reading a key column's highest value and setting its generator,
// while another session applies a row: neither may leave a generator below a key that ends up
// committed.
TEST(BranchServerConcurrency, AGeneratorIsNeverSetBelowAKeyOfAnotherApply) {
    struct Case {
        const char* name;
        int held, other;         // master keys; a master k has the child k * 10
        const char* holdAt;      // generator whose setting holds the first apply
        qint64 cliente, contato; // the generators at the end
    };
    const Case cases[] = {
        // The low apply read its highest key before the high one committed.
        {"low held", 5, 900, "GEN_CLIENTE", 900, 9000},
        // The high apply has set the child generator and not yet committed when the low one
        // sets it from what it sees.
        {"high held", 900, 5, "GEN_CLIENTE", 900, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Branch b;
        InProcessServer server(b); // the test holds the apply through the seam
        ASSERT_EQ(server.StartError(), QString());
        const int port = server.Port();

        std::promise<void> heldThere;
        std::atomic<bool> otherDone{false}, held{false};
        SincronizarBeforeGeneratorSet = [&](const QString& generator, const QString& value) {
            if (generator != QLatin1String(c.holdAt) || value != QString::number(c.held) ||
                held.exchange(true))
                return;
            heldThere.set_value();
            // Every chance for the other apply to set and commit now.
            QDeadlineTimer chance(1000);
            while (!otherDone && !chance.hasExpired())
                QThread::msleep(10);
        };
        const auto clearSeam = qScopeGuard([] { SincronizarBeforeGeneratorSet = {}; });
        Session first(port), second(port);
        for (Session* s : {&first, &second})
            s->Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                      QStringLiteral("GEN_CLIENTE"));
        const auto record = [](int cod) {
            return Cliente(cod, "registro", TJSONValue{Contato(cod * 10, cod, "c")});
        };
        auto heldCall =
            std::async(std::launch::async, [&] { return first.SincronizarError(record(c.held)); });
        // A wrong generator value never reaches the seam: the test fails instead of waiting.
        ASSERT_EQ(heldThere.get_future().wait_for(std::chrono::seconds(20)),
                  std::future_status::ready)
            << "the apply never set " << c.holdAt << " to " << c.held;
        auto otherCall = std::async(std::launch::async, [&] {
            QString error = second.SincronizarError(record(c.other));
            otherDone = true;
            return error;
        });
        EXPECT_EQ(heldCall.get(), QStringLiteral("<no error>"));
        EXPECT_EQ(otherCall.get(), QStringLiteral("<no error>"));
        EXPECT_EQ(Generator(b, "GEN_CLIENTE"), c.cliente);
        EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), c.contato);
    }
}
