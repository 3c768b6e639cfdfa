// No step waits forever. The sync and the corporate databases are reached through relays that
// go silent at a chosen statement (a cut link, a headquarters host without power): the fill, the
// send and the connection test end within the bound (EsperaBancoSegundos) plus a few seconds,
// naming the database, with nothing recorded; once the link is back, the next try delivers
// everything. A branch whose reply trickles in ends the send for that branch at its bound
// (EsperaFilialSegundos) with one connection error while the next branch is served.
#include "EngineFixture.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {
constexpr int EsperaBanco = 2; // seconds
constexpr int EsperaFilial = 2;
// A step that meets a silent database ends within this: the bound, the watchdog's grace, and
// the end of a transaction of another connection to the same database.
constexpr qint64 LimiteMs = (EsperaBanco + TSQLConnection::EndTimeout + 3) * 1000;

const QString Sync = QStringLiteral("Erro no banco de dados de sincronização: ");
const QString Corporativo = QStringLiteral("Erro no banco de dados corporativo: ");
const QString SemResposta = QStringLiteral("o servidor não respondeu em 2 s");
} // namespace

class BoundedWaitsTest : public EngineTest {
protected:
    BoundedWaitsTest() {
        auto secao = [](const char* nome, const TestDatabase& db, const TestRelay& relay) {
            return QStringLiteral("[%1]\r\nHOST=127.0.0.1/%2\r\nDataBase=%3\r\nUser=%4\r\n"
                                  "Password=%5\r\n")
                .arg(QLatin1String(nome))
                .arg(relay.Port())
                .arg(db.Path(), db.Server().User, db.Server().Password);
        };
        dir.WriteFile("VEXASync.INI",
                      (secao("VEXASync", sync, syncRelay) + secao("VEXACorp", corp, corpRelay) +
                       QStringLiteral("[ServicoMatriz]\r\nHabilitarLog=1\r\n"
                                      "EsperaBancoSegundos=%1\r\n"
                                      "EsperaFilialSegundos=%2\r\n")
                           .arg(EsperaBanco)
                           .arg(EsperaFilial))
                          .toUtf8());
        corp.RunScript(QStringLiteral(
            "delete from CADFILIAL where A1_ID in (3, 999);\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bia');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (10, 1, 'Casa');\n"));
        CriarModulos();
    }
    ~BoundedWaitsTest() override {
        ResetModules(); // their attachments go through the relays, which end first otherwise
    }

    // Where the link goes silent: just before the first statement of the sync or the corporate
    // connection whose text holds every piece, the relay of the sync or the corporate database.
    struct Ponto {
        const char* Descricao;
        bool NoSync;       // whose statement
        QStringList Pecas; // of that statement's text
        bool SilenciaSync; // whose link goes silent
    };

    TSQLConnection& Conexao(bool sync) const {
        return sync ? DMMatriz->sqlVEXASync : DMVEXACorp->SQLVEXACorp;
    }

    // Runs a step with the link silenced at the point; it must end within the bound with the
    // database's message. The link comes back afterwards.
    void Executar(const Ponto& p, const std::function<void()>& passo) {
        TestRelay& relay = p.SilenciaSync ? syncRelay : corpRelay;
        bool silenciou = false;
        Conexao(p.NoSync).BeforeExecute = [&](const QString& sql) {
            for (const QString& peca : p.Pecas)
                if (!sql.contains(peca, Qt::CaseInsensitive))
                    return;
            if (!std::exchange(silenciou, true))
                relay.GoSilent();
        };
        const Passo passado = Medir(passo);
        EXPECT_LT(passado.Ms, LimiteMs);
        Conexao(p.NoSync).BeforeExecute = {};
        EXPECT_TRUE(silenciou) << "the step never reached the point";
        EXPECT_EQ(passado.Erro, (p.SilenciaSync ? Sync : Corporativo) + SemResposta);
        relay.Resume();
    }

    void Alterar() const {
        corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = CLINOME || '+';"));
    }

    TestRelay syncRelay{FirebirdPort(sync.Server())};
    TestRelay corpRelay{FirebirdPort(corp.Server())};
};

TEST_F(BoundedWaitsTest, FillOverASilentDatabaseEndsAtTheBoundAndTheNextFillQueuesEverything) {
    const Ponto pontos[] = {
        {"the changed rows", false, {QStringLiteral("VREG From CLIENTE")}, false},
        {"the lookup of the entry", true, {QStringLiteral("from envio  a")}, true},
        // The corporate row's VREG is written last in a pair; the sync commit follows it.
        {"the commit of the entry",
         false,
         {QStringLiteral("update"), QStringLiteral("CLIENTE")},
         true},
        {"the reset of VREG", false, {QStringLiteral("update"), QStringLiteral("CLIENTE")}, false},
    };
    for (const Ponto& ponto : pontos) {
        SCOPED_TRACE(ponto.Descricao);
        Alterar();
        Executar(ponto, [] { SelecionarDados(); });
        SelecionarDados(); // the next click
        EXPECT_EQ(Count(corp, "select count(*) from CLIENTE where VREG <> 0"), 0);
        EnviarDados();
        NinguemCulpado();
        TudoEntregue();
    }
}

TEST_F(BoundedWaitsTest, SendOverASilentDatabaseEndsAtTheBoundAndTheNextSendDeliversEverything) {
    const Ponto pontos[] = {
        {"the branch's link data", false, {QStringLiteral("from CadFilial where A1_ID")}, false},
        {"the row", false, {QStringLiteral("From CLIENTE Where")}, false},
        {"the entries", true, {QStringLiteral("from ENVIO A Left join")}, true},
        {"the excluded columns", true, {QStringLiteral("from EXCEPTIONFIELD")}, true},
        {"the delete of a delivered entry", true, {QStringLiteral("delete from LOGERROS")}, true},
    };
    for (const Ponto& ponto : pontos) {
        SCOPED_TRACE(ponto.Descricao);
        Alterar();
        SelecionarDados();
        Executar(ponto, [] { EnviarDados(); });
        NinguemCulpado();
        EnviarDados(); // the next click
        NinguemCulpado();
        TudoEntregue();
    }

    // The claim's check after the branch applied the record: the entry stays queued.
    SCOPED_TRACE("the claim check");
    Alterar();
    SelecionarDados();
    bool silenciou = false;
    const Passo passado = Medir([&] {
        EnviarDados({}, [&](int) {
            if (!std::exchange(silenciou, true))
                syncRelay.GoSilent(); // the branch still gets the record; the check does not
        });
    });
    EXPECT_LT(passado.Ms, LimiteMs);
    EXPECT_EQ(passado.Erro, Sync + SemResposta);
    syncRelay.Resume();
    NinguemCulpado();
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO"), 4);
    EnviarDados();
    NinguemCulpado();
    TudoEntregue();
}

// The monitor's connection test and resend read the branch register and the queue the same way.
TEST_F(BoundedWaitsTest, ConnectionTestAndResendOverASilentDatabaseEndAtTheBound) {
    const Ponto registro{
        "the branch's link data", false, {QStringLiteral("from CadFilial where A1_ID")}, false};
    Executar(registro, [] { TestarConexao(QStringLiteral("oi"), 2); });
    EXPECT_EQ(TestarConexao(QStringLiteral("oi"), 2), QStringLiteral("oi"));

    Alterar();
    SelecionarDados();
    sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S' where FILCOD = 1;"));
    const Ponto bloqueada{
        "the blocked entry", true, {QStringLiteral("from ENVIO A Left join")}, true};
    Executar(bloqueada, [] { EnviarPrimeiroBloqueado(1); });
    EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty()); // the next try
    EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty());
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD = 1"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
}

// Branch 1's replies trickle in once the send has begun (its login went through): its send ends
// at the bound with one connection error, its entries stay as they were, and branch 2 is served
// in the same step. The connection test ends at the same bound once logged in (a login keeps its
// 10 s). The next send delivers.
TEST_F(BoundedWaitsTest, ABranchWhoseReplyTricklesEndsItsSendAtTheBoundAndTheNextIsServed) {
    TestRelay lenta(filial1.server->Port());
    corp.RunScript(
        QStringLiteral("update CADFILIAL set A1_LINKPORT = %1 where A1_ID = 1;").arg(lenta.Port()));
    Alterar();
    SelecionarDados();
    ASSERT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD = 1"), 2);
    QElapsedTimer tempo;
    tempo.start();
    EnviarDados({}, [&](int) { lenta.Trickle(TestRelay::Down, 1, 300); });
    EXPECT_LT(tempo.elapsed(), (EsperaFilial + 5) * 1000);

    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS where FILCOD = 1"), 1);
    const QString erro =
        QString::fromUtf8(Value(sync, "select CONERRO_MSG from CONEXAOERROS").ToBytes());
    EXPECT_EQ(erro, QStringLiteral("ERRO: A conexão com o servidor em 127.0.0.1:%1 foi fechada: a "
                                   "resposta do servidor não chegou inteira em 2 s")
                        .arg(lenta.Port()));
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD = 1 and ENVBLOQ = 'N'"), 2);
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD = 2"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    EXPECT_EQ(Count(corp, "select count(*) from CADFILIAL where A1_ERROS <> 0"), 0);

    // A login reply of some 40 bytes comes in within its 10 s; the echo's not within 2 s.
    lenta.Trickle(TestRelay::Down, 1, 100);
    tempo.restart();
    try {
        TestarConexao(QStringLiteral("oi"), 1);
        ADD_FAILURE() << "answered";
    } catch (const std::exception& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("Error ao executar função EChoString no servidor: A conexão com o "
                                 "servidor em 127.0.0.1:%1 foi fechada: a resposta do servidor não "
                                 "chegou inteira em 2 s")
                      .arg(lenta.Port()));
    }
    EXPECT_LT(tempo.elapsed(), (10 + EsperaFilial + 3) * 1000);

    lenta.Trickle(TestRelay::Down, 0, 0);
    sync.RunScript(QStringLiteral("delete from CONEXAOERROS;"));
    EnviarDados();
    NinguemCulpado();
    TudoEntregue();
}
