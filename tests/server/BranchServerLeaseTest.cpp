// The fence of the record apply: once a login with a lease number has been answered, a session
// of a lower number writes nothing, whether or not the higher one has applied anything; a login
// waits for older applies under way, and is refused as busy when they do not end in time.
#include "BranchFixture.h"
#include "BranchServer.h"
#include "remote/DSServer.h"
#include "uConcessao.h"
#include "uDMContainer.h"
#include "uSincronizarSeam.h"

#include <QElapsedTimer>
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

// The message of a login refused for a lost lease; fails the test for any other outcome.
QString LoginLeaseLost(int port, qint64 numero) {
    try {
        Session::Leased(port, numero);
    } catch (const EDSConcessaoPerdida& e) {
        return e.Message;
    } catch (const Exception& e) {
        ADD_FAILURE() << "another error: " << e.Message.toStdString();
        return QString();
    }
    ADD_FAILURE() << "logged in";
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
TEST(BranchServerLease, ARecordOfALowerNumberThanOneLoggedInIsRefusedAndWritesNothing) {
    for (const QString& program : {QStringLiteral("Tessly"), QStringLiteral("Dunmar")}) {
        SCOPED_TRACE(program.toStdString());
        Branch b;
        BranchServerProcess server(b.db, program);
        auto cinco = Session::Leased(server.Port(), 5);
        Session semNumero(server.Port());
        for (Session* s : {cinco.get(), &semNumero})
            TargetCliente(*s);

        // 5 applies while no higher number logged in; 7's login alone then closes the fence.
        cinco->Sincronizar(Cliente(1, "cinco", TJSONValue{Contato(10, 1, "cinco")}));
        auto sete = Session::Leased(server.Port(), 7);
        TargetCliente(*sete);
        const QString beforeSeven = Snapshot(b);
        EXPECT_EQ(LeaseLost(*cinco, [&] { cinco->Sincronizar(Cliente(1, "cinco antes de sete")); }),
                  Refusal(5, 7));
        EXPECT_EQ(Snapshot(b), beforeSeven);
        sete->Sincronizar(Cliente(1, "sete", TJSONValue{Contato(11, 1, "sete")}));
        const QString afterSeven = Snapshot(b);

        // 5 stays refused: the row, its children and new rows alike.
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

        // A session without a number is applied regardless; a login of 6 is refused, one of 7
        // applies, and 8 then overtakes 7.
        semNumero.Sincronizar(Cliente(4, "sem número"));
        EXPECT_EQ(LoginLeaseLost(server.Port(), 6), Refusal(6, 7));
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

// Session 5's apply is held just before its commit while 7 logs in: 7's login waits until 5
// ended, 5's commit lands first, and a login or a record of 5 meanwhile is refused at once. An
// apply held longer than the login's wait makes the login a busy refusal, and the fence stays
// closed to 5.
TEST(BranchServerLease, AHigherLoginWaitsForTheOlderApplyOrIsRefusedAsBusy) {
    Branch b;
    InProcessServer server(b); // the test holds the apply through the seam
    ASSERT_EQ(server.StartError(), QString());
    const int port = server.Port();

    for (const bool ocupada : {false, true}) {
        SCOPED_TRACE(ocupada ? "busy" : "waits");
        const qint64 base = ocupada ? 10 : 0;
        auto cinco = Session::Leased(port, base + 5);
        TargetCliente(*cinco);
        const int sessaoCinco = cinco->c.SessionId();

        std::binary_semaphore release{0};
        std::promise<void> fiveHeld;
        SincronizarBeforeCommit = [&] {
            if (TDSSessionManager::GetThreadSessionId() == sessaoCinco) {
                fiveHeld.set_value();
                release.try_acquire_for(std::chrono::seconds(20));
            }
        };
        const auto clearSeam = qScopeGuard([] { SincronizarBeforeCommit = {}; });

        auto fiveCall = std::async(std::launch::async, [&] {
            return cinco->SincronizarError(Cliente(int(base) + 1, "cinco"));
        });
        ASSERT_EQ(fiveHeld.get_future().wait_for(std::chrono::seconds(20)),
                  std::future_status::ready)
            << "5's apply never reached its commit";
        auto sevenLogin = std::async(std::launch::async, [&]() -> std::unique_ptr<Session> {
            try {
                return Session::Leased(port, base + 7);
            } catch (const EDSFilialOcupada&) {
                return nullptr;
            }
        });
        EXPECT_EQ(sevenLogin.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout)
            << "7's login was answered while 5 was still under way";
        // Another login of 5 while 7 waits: refused at once.
        EXPECT_EQ(LoginLeaseLost(port, base + 5), Refusal(base + 5, base + 7));
        if (ocupada)
            ASSERT_EQ(sevenLogin.wait_for(std::chrono::seconds(8)), std::future_status::ready);
        release.release();
        EXPECT_EQ(fiveCall.get(), QStringLiteral("<no error>"));
        ASSERT_EQ(sevenLogin.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        std::unique_ptr<Session> sete = sevenLogin.get();
        EXPECT_EQ(sete == nullptr, ocupada);
        EXPECT_EQ(LeaseLost(*cinco, [&] { cinco->Sincronizar(Cliente(int(base) + 3, "tarde")); }),
                  Refusal(base + 5, base + 7));
        if (!sete)
            sete = Session::Leased(port, base + 7); // the branch is free now
        TargetCliente(*sete);
        sete->Sincronizar(Cliente(int(base) + 2, "sete"));
    }
    QString rows;
    for (const TRow& r : b.Query(QStringLiteral("select CLICOD, CLINOME from CLIENTE order by "
                                                "CLICOD"))
                             .Rows)
        rows += r[0].ToString() + ':' + r[1].ToString() + ' ';
    EXPECT_EQ(rows, QStringLiteral("1:cinco 2:sete 11:cinco 12:sete "));
}

// A login whose password check already took much of its time (a busy address) still hears the
// busy refusal before the sender's own bound: the wait for older applies ends in time for the
// answer to reach it.
TEST(BranchServerLease, ABusyRefusalArrivesWithinTheLoginsOwnBound) {
    Branch b;
    InProcessServer server(b);
    ASSERT_EQ(server.StartError(), QString());
    server.Container().DSServer.LoginTimeout = 2500; // as if the check had used 7.5 s of 10
    const int port = server.Port();

    auto cinco = Session::Leased(port, 5);
    TargetCliente(*cinco);
    const int sessaoCinco = cinco->c.SessionId();
    std::counting_semaphore<2> release{0}; // released by the test and again by the guard
    std::promise<void> fiveHeld;
    SincronizarBeforeCommit = [&] {
        if (TDSSessionManager::GetThreadSessionId() == sessaoCinco) {
            fiveHeld.set_value();
            release.try_acquire_for(std::chrono::seconds(20));
        }
    };
    const auto clearSeam = qScopeGuard([&] {
        release.release();
        SincronizarBeforeCommit = {};
    });
    auto fiveCall = std::async(std::launch::async,
                               [&] { return cinco->SincronizarError(Cliente(1, "cinco")); });
    ASSERT_EQ(fiveHeld.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    QElapsedTimer answered;
    answered.start();
    EXPECT_THROW(Session::Leased(port, 7), EDSFilialOcupada);
    EXPECT_LT(answered.elapsed(), 2500) << "the refusal came after the login's bound";
    release.release();
    EXPECT_EQ(fiveCall.get(), QStringLiteral("<no error>"));
}
