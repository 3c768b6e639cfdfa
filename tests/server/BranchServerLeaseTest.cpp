// The fence of the record apply: a session that logged in with a lease number lower than one
// that has begun to apply at the branch writes nothing.
#include "BranchFixture.h"
#include "BranchServer.h"
#include "remote/DSServer.h"
#include "uConcessao.h"
#include "uDMContainer.h"
#include "uSincronizarSeam.h"

#include <QScopeGuard>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <semaphore>

using namespace branchtest;

namespace {

// The message of a record refused for a lost lease; fails the test for any other outcome.
QString LeaseLost(Session& s, const std::function<void()>& send) {
    try {
        send();
    } catch (const EDSConcessaoPerdida& e) {
        EXPECT_TRUE(s.c.Connected()) << "the session ended with the refusal";
        return e.Message;
    } catch (const Exception& e) {
        ADD_FAILURE() << "another error: " << e.Message.toStdString();
        return QString();
    }
    ADD_FAILURE() << "the record was applied";
    return QString();
}

QString Refusal(qint64 numero, qint64 emVigor) {
    return QStringLiteral("Envio substituído por outro mais recente (concessão %1, em vigor %2): "
                          "registro não gravado")
        .arg(numero)
        .arg(emVigor);
}

void TargetCliente(Session& s) {
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));
}

} // namespace

// Both hosts, service and desktop, fence their sessions.
TEST(BranchServerLease, ARecordOfALowerNumberThanOneThatBeganIsRefusedAndWritesNothing) {
    for (const QString& program : {QStringLiteral("Tessly"), QStringLiteral("Dunmar")}) {
        SCOPED_TRACE(program.toStdString());
        Branch b;
        BranchServerProcess server(b.db, program);
        auto cinco = Session::Leased(server.Port(), 5);
        auto sete = Session::Leased(server.Port(), 7);
        Session semNumero(server.Port());
        for (Session* s : {cinco.get(), sete.get(), &semNumero})
            TargetCliente(*s);

        // 5 applies while no higher number began; so does 7 after it.
        cinco->Sincronizar(Cliente(1, "cinco", TJSONValue{Contato(10, 1, "cinco")}));
        sete->Sincronizar(Cliente(1, "sete", TJSONValue{Contato(11, 1, "sete")}));
        const QString afterSeven = Snapshot(b);

        // Now 5 is refused: the row, its children and new rows alike.
        EXPECT_EQ(LeaseLost(*cinco,
                            [&] {
                                cinco->Sincronizar(Cliente(1, "cinco de novo",
                                                           TJSONValue{Contato(10, 1, "volta")}));
                            }),
                  Refusal(5, 7));
        EXPECT_EQ(LeaseLost(*cinco, [&] { cinco->Sincronizar(Cliente(2, "novo de cinco")); }),
                  Refusal(5, 7));
        // Also behind setters sent without waiting (as the headquarters sends a table's names).
        const std::pair<const char*, const char*> setters[] = {{"setTableName", "CLIENTE"},
                                                               {"setKeyField", "CLICOD"},
                                                               {"setGeneratorName", "GEN_CLIENTE"}};
        for (const auto& [setter, name] : setters) {
            TDSCommand cmd(cinco->c);
            cmd.Text = QStringLiteral("TTabelaGenerica.") + QLatin1String(setter);
            cmd.Parameters[0].SetString(QLatin1String(name));
            cmd.ExecuteNoWait();
        }
        EXPECT_EQ(LeaseLost(*cinco, [&] { cinco->Sincronizar(Cliente(3, "depois dos nomes")); }),
                  Refusal(5, 7));
        EXPECT_EQ(Snapshot(b), afterSeven);
        EXPECT_EQ(cinco->Call(QStringLiteral("EChoString"), {QStringLiteral("ainda aberta")}),
                  QStringLiteral("ainda aberta"));

        // A session without a number is applied regardless; a new session of 6 is refused, one
        // of 7 applies, and 8 then overtakes 7.
        semNumero.Sincronizar(Cliente(4, "sem número"));
        auto seis = Session::Leased(server.Port(), 6);
        TargetCliente(*seis);
        EXPECT_EQ(LeaseLost(*seis, [&] { seis->Sincronizar(Cliente(5, "seis")); }), Refusal(6, 7));
        auto outraSete = Session::Leased(server.Port(), 7);
        TargetCliente(*outraSete);
        outraSete->Sincronizar(Cliente(6, "outra sete"));
        auto oito = Session::Leased(server.Port(), 8);
        TargetCliente(*oito);
        oito->Sincronizar(Cliente(7, "oito"));
        EXPECT_EQ(LeaseLost(*sete, [&] { sete->Sincronizar(Cliente(1, "sete atrasado")); }),
                  Refusal(7, 8));
        semNumero.Sincronizar(Cliente(8, "sem número de novo"));
        QString rows;
        for (const TRow& r : b.Query(QStringLiteral("select CLICOD, CLINOME from CLIENTE order by "
                                                    "CLICOD"))
                                 .Rows)
            rows += r[0].ToString() + ':' + r[1].ToString() + ' ';
        EXPECT_EQ(rows,
                  QStringLiteral("1:sete 4:sem número 6:outra sete 7:oito 8:sem número de novo "));
    }
}

TEST(BranchServerLease, ALoginWhoseNumberIsNotAPositiveIntegerIsRefused) {
    Branch b;
    BranchServerProcess server(b.db);
    for (const char* numero : {"0", "-3", "+3", "5x", " 7", "1e3", "9223372036854775808"}) {
        SCOPED_TRACE(numero);
        try {
            Session s(server.Port(), QStringLiteral("OPER"), QStringLiteral("segredo"),
                      QLatin1String(numero));
            ADD_FAILURE() << "logged in";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, QStringLiteral("Número de concessão inválido no login: \"%1\" "
                                                "(esperado um inteiro positivo)")
                                     .arg(QLatin1String(numero)));
        }
    }
    // An empty value is not a number either; the client never sends one.
    EXPECT_THROW(TCercaConcessao::NumeroDoLogin({{QStringLiteral("Concessao"), QString()}}),
                 Exception);
    auto maior = Session::Leased(server.Port(), 9223372036854775807);
    TargetCliente(*maior);
    maior->Sincronizar(Cliente(1, "maior número"));
}

// Session 5's apply is held just before its commit while session 7 begins: 7 waits until 5
// ended, 5's commit lands first, and a record of 5 sent meanwhile is refused at once.
TEST(BranchServerLease, AHigherNumberBeginsOnlyOnceTheOlderApplyEnded) {
    Branch b;
    InProcessServer server(b); // the test holds the apply through the seam
    ASSERT_EQ(server.StartError(), QString());
    const int port = server.Port();

    auto cinco = Session::Leased(port, 5);
    auto sete = Session::Leased(port, 7);
    TargetCliente(*cinco);
    TargetCliente(*sete);
    const int sessaoCinco = cinco->c.SessionId(), sessaoSete = sete->c.SessionId();

    std::binary_semaphore release{0};
    std::promise<void> fiveHeld;
    std::atomic<bool> sevenReachedCommit{false};
    QString seenBySeven;
    auto observer = b.db.Connect();
    SincronizarBeforeCommit = [&] {
        const int session = TDSSessionManager::GetThreadSessionId();
        if (session == sessaoCinco) {
            fiveHeld.set_value();
            release.try_acquire_for(std::chrono::seconds(20));
        } else if (session == sessaoSete) {
            // What is committed when 7 is about to commit.
            seenBySeven =
                observer->Execute(QStringLiteral("select CLINOME from CLIENTE where CLICOD = 1"))
                    .Rows.value(0)
                    .value(0)
                    .ToString();
            sevenReachedCommit = true;
        }
    };
    const auto clearSeam = qScopeGuard([] { SincronizarBeforeCommit = {}; });

    auto fiveCall = std::async(std::launch::async,
                               [&] { return cinco->SincronizarError(Cliente(1, "cinco")); });
    ASSERT_EQ(fiveHeld.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "5's apply never reached its commit";
    auto sevenCall =
        std::async(std::launch::async, [&] { return sete->SincronizarError(Cliente(2, "sete")); });
    // 7 writes another row: only the fence can hold it.
    EXPECT_EQ(sevenCall.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout)
        << "7 applied while 5 was still under way";
    EXPECT_FALSE(sevenReachedCommit);

    // Another session of 5 sends a record while 7 waits: refused at once, nothing written.
    auto outraCinco = Session::Leased(port, 5);
    TargetCliente(*outraCinco);
    EXPECT_EQ(LeaseLost(*outraCinco, [&] { outraCinco->Sincronizar(Cliente(3, "cinco tarde")); }),
              Refusal(5, 7));

    release.release();
    EXPECT_EQ(fiveCall.get(), QStringLiteral("<no error>"));
    ASSERT_EQ(sevenCall.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(sevenCall.get(), QStringLiteral("<no error>"));
    EXPECT_EQ(seenBySeven, QStringLiteral("cinco")); // 5's commit landed first
    EXPECT_EQ(LeaseLost(*cinco, [&] { cinco->Sincronizar(Cliente(1, "cinco depois")); }),
              Refusal(5, 7));
    QString rows;
    for (const TRow& r : b.Query(QStringLiteral("select CLICOD, CLINOME from CLIENTE order by "
                                                "CLICOD"))
                             .Rows)
        rows += r[0].ToString() + ':' + r[1].ToString() + ' ';
    EXPECT_EQ(rows, QStringLiteral("1:cinco 2:sete "));
}
