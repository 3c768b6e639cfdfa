// No step waits forever. The sync and the corporate databases are reached through relays that
// go silent at a chosen statement (a cut link, a headquarters host without power) or while a new
// connection is made: the fill, the send and the connection test end within the bound
// (EsperaBancoSegundos) plus a few seconds, naming the database, with nothing recorded; once the
// link is back, the next try delivers everything. A row locked elsewhere costs its entry one lock
// wait, not the step. A branch whose reply trickles in ends the send for that branch at its bound
// (EsperaFilialSegundos), one that goes silent at its idle bound (EsperaSilencioFilialSegundos),
// each with one connection error while the next branch is served.
#include "EngineFixture.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "uConfiguracao.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {
constexpr int EsperaBanco = 3; // seconds
constexpr int EsperaFilial = 2;
constexpr int EsperaSilencioFilial = 1;
// The lock wait of the test's connections, below the call bound as the programs keep it.
constexpr int EsperaBloqueio = EsperaBanco - Configuracao::FolgaSobreBloqueioSegundos;
// A step that meets a silent database ends within this: the bound, the watchdog's grace, and
// the end of a transaction of another connection to the same database.
constexpr qint64 LimiteMs = (EsperaBanco + TSQLConnection::EndTimeout + 3) * 1000;

const QString Sync = QStringLiteral("Erro no banco de dados de sincronização: ");
const QString Corporativo = QStringLiteral("Erro no banco de dados corporativo: ");
const QString SemResposta = QStringLiteral("o servidor não respondeu em 3 s");
} // namespace

class BoundedWaitsTest : public EngineTest {
protected:
    BoundedWaitsTest() {
        EscreverIni(EsperaSilencioFilial);
        corp.RunScript(QStringLiteral(
            "delete from CADFILIAL where A1_ID in (3, 999);\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bia');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (10, 1, 'Casa');\n"));
        CriarModulos();
        for (bool noSync : {true, false}) {
            Conexao(noSync).LockTimeout = EsperaBloqueio;
            Conexao(noSync).CallTimeout = EsperaBanco;
        }
    }
    ~BoundedWaitsTest() override {
        ResetModules(); // their attachments go through the relays, which end first otherwise
    }

    void EscreverIni(int esperaSilencioFilial, int esperaFilial = EsperaFilial) {
        dir.WriteFile("VEXASync.INI",
                      (SectionThrough("VEXASync", sync, syncRelay.Port()) +
                       SectionThrough("VEXACorp", corp, corpRelay.Port()) +
                       QStringLiteral("[ServicoMatriz]\r\nHabilitarLog=1\r\n"
                                      "EsperaBancoSegundos=%1\r\n"
                                      "EsperaFilialSegundos=%2\r\n"
                                      "EsperaSilencioFilialSegundos=%3\r\n")
                           .arg(EsperaBanco)
                           .arg(esperaFilial)
                           .arg(esperaSilencioFilial))
                          .toUtf8());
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

    // The connection test sends a few bytes: its echo keeps the login's bound of 10 s, however
    // long a record may take. Here the branch goes silent once it answered the login.
    EscreverIni(600); // no idle bound before the echo's
    lenta.Trickle(TestRelay::Down, 0, 0);
    lenta.StallNextAfterFirstReply();
    tempo.restart();
    try {
        TestarConexao(QStringLiteral("oi"), 1);
        ADD_FAILURE() << "answered";
    } catch (const std::exception& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("Error ao executar função EChoString no servidor: A conexão com o "
                                 "servidor em 127.0.0.1:%1 foi fechada: o servidor não respondeu "
                                 "em 10 s")
                      .arg(lenta.Port()));
    }
    EXPECT_GE(tempo.elapsed(), 9000);
    EXPECT_LT(tempo.elapsed(), 13000);
    EscreverIni(EsperaSilencioFilial);

    lenta.Trickle(TestRelay::Down, 0, 0);
    sync.RunScript(QStringLiteral("delete from CONEXAOERROS;"));
    EnviarDados();
    NinguemCulpado();
    TudoEntregue();
}

// A database server that stalls after its first reply to a new connection (the client library
// would wait for the rest without limit): the step that connects ends at the bound naming the
// database, and the next click connects and delivers.
TEST_F(BoundedWaitsTest, AConnectThatStallsAfterTheFirstReplyEndsTheStepAtTheBound) {
    const struct {
        const char* Descricao;
        bool Sync;   // whose connection is made again
        bool Enviar; // the send, else the fill
    } casos[] = {
        {"the fill, corporate", false, false},
        {"the fill, sync", true, false},
        {"the send, corporate", false, true},
        {"the send, sync", true, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Descricao);
        Alterar();
        if (c.Enviar)
            SelecionarDados();
        Conexao(c.Sync).Close();
        (c.Sync ? syncRelay : corpRelay).StallNextAfterFirstReply();
        const Passo passado = Medir([&] { c.Enviar ? EnviarDados() : SelecionarDados(); });
        EXPECT_LT(passado.Ms, LimiteMs);
        EXPECT_EQ(passado.Erro, (c.Sync ? Sync : Corporativo) + SemResposta);
        // The send's own read of the branches records its failure as the step's (branch 0).
        EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS where FILCOD <> 0"), 0);
        sync.RunScript(QStringLiteral("delete from CONEXAOERROS;"));
        if (!c.Enviar)
            SelecionarDados(); // the next click
        EnviarDados();
        NinguemCulpado();
        TudoEntregue();
    }
}

// Branch 1 answers its login and then goes silent (a half-open link): its send ends at the idle
// bound with one connection error, long before the call's bound, and branch 2 is served.
TEST_F(BoundedWaitsTest, ABranchSilentAfterItsLoginEndsItsSendAtTheIdleBound) {
    EscreverIni(EsperaSilencioFilial, 60); // a call bound well above the idle bound
    TestRelay muda(filial1.server->Port());
    corp.RunScript(
        QStringLiteral("update CADFILIAL set A1_LINKPORT = %1 where A1_ID = 1;").arg(muda.Port()));
    Alterar();
    SelecionarDados();
    muda.StallNextAfterFirstReply();
    const Passo passado = Medir([] { EnviarDados(); });
    EXPECT_EQ(passado.Erro, QString());
    EXPECT_LT(passado.Ms, (EsperaSilencioFilial + 5) * 1000);
    EXPECT_EQ(QString::fromUtf8(Value(sync, "select CONERRO_MSG from CONEXAOERROS").ToBytes()),
              QStringLiteral("ERRO: A conexão com o servidor em 127.0.0.1:%1 foi fechada: nenhum "
                             "byte passou pela conexão em 1 s")
                  .arg(muda.Port()));
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD = 1 and ENVBLOQ = 'N'"), 2);
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD = 2"), 0);
}

// While another transaction holds the key counter of the error rows, an entry the send must
// record as failed (its row is gone) cannot get its error row's key: it costs that entry one lock
// wait, unrecorded, and the step goes on to the next entry and the next branch.
TEST_F(BoundedWaitsTest, ALockedKeyCounterCostsTheEntryNotTheStep) {
    sync.RunScript(QStringLiteral("insert into CONTROLE (CONTABELA, CONCAMPO, CONVALOR, "
                                  "CONMAXVALOR) values ('LOGERROS', 'LOGCOD', 0, 0);"));
    Alterar();
    SelecionarDados();
    corp.RunScript(QStringLiteral("delete from CLIENTE_CONTATO where CLICOD = 1;\n"
                                  "delete from CLIENTE where CLICOD = 1;"));
    auto dono = sync.Connect();
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guarda = dono->StartTransaction(td);
    dono->ExecuteDirect(
        QStringLiteral("update CONTROLE set CONVALOR = CONVALOR where CONTABELA = 'LOGERROS'"));
    const Passo passado = Medir([] { EnviarDados(); });
    EXPECT_EQ(passado.Erro, QString());
    EXPECT_LT(passado.Ms, (2 * EsperaBloqueio + 8) * 1000); // one wait per branch's gone row
    dono->Rollback(td);
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    // The gone row's entries wait for the next send; the other row reached both branches.
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO"), 2);
    for (const Filial* f : {&filial1, &filial2})
        EXPECT_EQ(Value(f->db, "select CLINOME from CLIENTE where CLICOD = 2").ToString(),
                  QStringLiteral("Bia+"));
}
