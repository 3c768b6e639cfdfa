// One sender per branch at a time, with real programs side by side: a sender (engine or
// monitor) in a process of its own, stopped just before its record goes and with its link to
// the branch through a relay that holds the record's bytes, and a second sender, another
// process, meanwhile. The branch is the first sender's until its lease runs out; after that,
// whatever the first sender's record does, the branch keeps what the newer exchange wrote.
#include "Deadline.h"
#include "EngineFixture.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "uConcessaoFilial.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {
const QString Enviar = QStringLiteral("enviar");     // the engine's send
const QString Reenviar = QStringLiteral("reenviar"); // the monitor's "Enviar"

// Waits until cond holds; false when it did not within ms.
bool Esperar(const std::function<bool()>& cond, int ms) {
    QDeadlineTimer prazo(ms);
    while (!cond()) {
        if (prazo.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}
} // namespace

class LeaseTest : public EngineTest {
protected:
    // Branch 1 only, holding customer 1 with contact 10 and customer 3 without contacts.
    LeaseTest() {
        corp.RunScript(QStringLiteral(
            "update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (3, 'Bia');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (10, 1, 'Casa');\n"));
        SelecionarDados();
        EnviarDados();
    }

    // Points branch 1's link at a port (a relay's, or its server's again).
    void Ligacao(int porta) const {
        corp.RunScript(
            QStringLiteral("update CADFILIAL set A1_LINKPORT = %1 where A1_ID = 1;").arg(porta));
    }
    void Renomear(const QString& nome) const {
        corp.RunScript(
            QStringLiteral("update CLIENTE set CLINOME = '%1' where CLICOD = 1;").arg(nome));
    }
    QString NaFilial() const {
        return Value(filial1.db, QStringLiteral("select CLINOME from CLIENTE where CLICOD = 1"))
            .ToString();
    }
    // Customers and contacts as text.
    static QString Linhas(const TestDatabase& db) {
        return Value(db, QStringLiteral("select (select list(CLICOD || '=' || CLINOME, ',') from "
                                        "(select * from CLIENTE order by CLICOD)) || ' / ' || "
                                        "(select list(CCOCOD || '>' || CLICOD, ',') from (select "
                                        "* from CLIENTE_CONTATO order by CCOCOD)) from "
                                        "RDB$DATABASE"))
            .ToString();
    }
    int Fila() const { return Count(sync, QStringLiteral("select count(*) from ENVIO")); }
    // Error rows of entries and connection errors.
    int Erros() const {
        return Count(sync, QStringLiteral("select (select count(*) from LOGERROS) + (select "
                                          "count(*) from CONEXAOERROS) from RDB$DATABASE"));
    }
    // Branch 1's lease has not been renewed for the bound, by the sync database's clock.
    bool Vencida(int segundos) const {
        return Count(sync, QStringLiteral("select count(*) from CONCESSAO_FILIAL where FILCOD = 1 "
                                          "and CONRENOVADA <= dateadd(-%1 second to "
                                          "current_timestamp)")
                               .arg(segundos)) == 1;
    }
    // Sessions of branch 1's server: each has an attachment to the branch database from its
    // login to its end.
    int Sessoes() const {
        return Count(filial1.db, QStringLiteral("select count(*) from MON$ATTACHMENTS where "
                                                "MON$REMOTE_PID = %1")
                                     .arg(filial1.server->Process().processId()));
    }

    // Starts a sender (acao) whose link to branch 1 goes through relay, and lets it go on once
    // its record is built, with the relay holding the record; the link is direct again for
    // every later sender.
    std::unique_ptr<AtorEmCurso> IniciarRetido(const QString& acao, TestRelay& relay) {
        Ligacao(relay.Port());
        std::unique_ptr<AtorEmCurso> ator = Iniciar(acao, 1, true);
        const int envCod = ator->EsperarPausa();
        Ligacao(filial1.server->Port());
        relay.Hold(TestRelay::Up);
        ator->Continuar();
        EXPECT_GT(envCod, 0) << "the sender never reached its record";
        return ator;
    }

    // Sends whatever remains: the monitor's blocked entries, then the engine's.
    void EnviarTudo() {
        for (int i = 0; i < 5 && Count(sync, QStringLiteral("select count(*) from ENVIO where "
                                                            "ENVBLOQ = 'S'")) > 0;
             ++i)
            EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty());
        EnviarDados();
    }
};

// A child row moved between masters whose records are in flight in two exchanges (issue: the
// older record of customer 1, holding contact 10, landing after the newer one of customer 3).
struct DoisRemetentes {
    QString Primeiro, Segundo;
};
void PrintTo(const DoisRemetentes& d, std::ostream* os) {
    *os << d.Primeiro.toStdString() << " while " << d.Segundo.toStdString();
}

class LeaseMovedChildTest : public LeaseTest,
                            public ::testing::WithParamInterface<DoisRemetentes> {};

TEST_P(LeaseMovedChildTest,
       TheSecondSenderLeavesTheBranchAloneAndTheBranchEndsLikeTheHeadquarters) {
    const DoisRemetentes& caso = GetParam();
    Renomear(QStringLiteral("Ana2")); // the first sender's record of customer 1 holds contact 10
    SelecionarDados();
    if (caso.Primeiro == Reenviar)
        sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S';"));
    TestRelay relay(filial1.server->Port());
    std::unique_ptr<AtorEmCurso> primeiro = IniciarRetido(caso.Primeiro, relay);

    // Meanwhile contact 10 moves to customer 3, and both customers are queued.
    corp.RunScript(QStringLiteral("update CLIENTE_CONTATO set CLICOD = 3 where CCOCOD = 10;"));
    SelecionarDados();
    if (caso.Segundo == Reenviar)
        sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S' where ENVVLCHAVE = '3';"));
    const QString antes = Linhas(filial1.db);
    const Ator segundo = Executar(caso.Segundo, 1);
    EXPECT_EQ(segundo.Codigo, 0) << segundo.Erro.toStdString();
    EXPECT_EQ(Linhas(filial1.db), antes); // the branch is the first sender's
    EXPECT_EQ(Erros(), 0);
    if (caso.Segundo == Reenviar) {
        EXPECT_TRUE(segundo.Saida.contains(
            QStringLiteral("A filial 1 está sendo atendida por outro envio neste momento. "
                           "Tente novamente quando ele terminar; um envio interrompido libera "
                           "a filial em no máximo ")))
            << segundo.Saida.toStdString();
        EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where ENVBLOQ = 'S'")), 1);
    }

    relay.Release(TestRelay::Up);
    const Ator fim = primeiro->Terminar();
    EXPECT_EQ(fim.Codigo, 0) << fim.Erro.toStdString();
    EnviarTudo();
    EXPECT_EQ(Linhas(filial1.db), Linhas(corp));
    EXPECT_EQ(Linhas(filial1.db), QStringLiteral("1=Ana2,3=Bia / 10>3"));
    EXPECT_EQ(Fila(), 0);
    EXPECT_EQ(Erros(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, LeaseMovedChildTest,
    ::testing::Values(DoisRemetentes{Enviar, Enviar}, DoisRemetentes{Enviar, Reenviar},
                      DoisRemetentes{Reenviar, Enviar}),
    [](const auto& info) {
        return (info.param.Primeiro + QLatin1Char('_') + info.param.Segundo).toStdString();
    });

// A record held by the network after its sender was killed: once the sender's lease ran out,
// another engine delivers a newer row; the old record then reaches the branch and is refused.
TEST_F(LeaseTest, RecordDeliveredLateAfterItsSenderWasKilledIsRefused) {
    const int limite = 2;
    ConcessaoSegundos(limite);
    Renomear(QStringLiteral("D1"));
    SelecionarDados();
    TestRelay relay(filial1.server->Port());
    std::unique_ptr<AtorEmCurso> morto = IniciarRetido(Enviar, relay);
    ::kill(pid_t(morto->Pid()), SIGKILL); // its renewals end with it
    morto->Terminar();
    ASSERT_TRUE(Esperar([&] { return Vencida(limite); }, (limite + 8) * 1000));

    Renomear(QStringLiteral("D2"));
    SelecionarDados();
    const Ator outro = Executar(Enviar);
    EXPECT_EQ(outro.Codigo, 0) << outro.Erro.toStdString();
    EXPECT_EQ(NaFilial(), QStringLiteral("D2"));
    EXPECT_EQ(Fila(), 0);

    // Only the killed sender's session is left; its record arrives, and the session ends.
    ASSERT_TRUE(Esperar([&] { return Sessoes() == 1; }, 15000)) << Sessoes();
    relay.Release(TestRelay::Up);
    ASSERT_TRUE(Esperar([&] { return Sessoes() == 0; }, 15000)) << Sessoes();
    EXPECT_EQ(NaFilial(), QStringLiteral("D2"));
    EXPECT_EQ(Erros(), 0);
}

// A holder that went silent without closing anything (stopped, its attachments open): another
// engine leaves the branch alone within the bound and takes it over once the bound has passed;
// the holder, woken up, has its older record refused and records nothing.
TEST_F(LeaseTest, SilentHolderIsTakenOverOnceTheBoundHasPassedAndNotBefore) {
    const int limite = 5;
    ConcessaoSegundos(limite);
    Renomear(QStringLiteral("D1"));
    SelecionarDados();
    std::unique_ptr<AtorEmCurso> mudo = Iniciar(Enviar, 1, true);
    ASSERT_GT(mudo->EsperarPausa(), 0);
    const pid_t pid = pid_t(mudo->Pid());
    ::kill(pid, SIGSTOP);
    auto acordar = qScopeGuard([pid] { ::kill(pid, SIGCONT); });

    const Ator cedo = Executar(Enviar);
    ASSERT_FALSE(Vencida(limite)) << "the second engine took longer than the bound";
    EXPECT_EQ(cedo.Codigo, 0) << cedo.Erro.toStdString();
    EXPECT_EQ(NaFilial(), QStringLiteral("Ana"));
    EXPECT_EQ(Fila(), 1);

    Renomear(QStringLiteral("D2"));
    SelecionarDados();
    ASSERT_TRUE(Esperar([&] { return Vencida(limite); }, (limite + 10) * 1000));
    const Ator tarde = Executar(Enviar);
    EXPECT_EQ(tarde.Codigo, 0) << tarde.Erro.toStdString();
    EXPECT_EQ(NaFilial(), QStringLiteral("D2"));
    EXPECT_EQ(Fila(), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONCESSAO_FILIAL")), 0);

    acordar.dismiss();
    ::kill(pid, SIGCONT);
    mudo->Continuar();
    const Ator fim = mudo->Terminar();
    EXPECT_EQ(fim.Codigo, 0) << fim.Erro.toStdString();
    EXPECT_EQ(NaFilial(), QStringLiteral("D2"));
    EXPECT_EQ(Erros(), 0);
}

// A renewal that finds the lease taken: the engine stops that branch, records nothing against
// its remaining entries, and goes on with the next branch.
TEST_F(LeaseTest, LeaseFoundTakenAtARenewalStopsTheBranchAndTheStepGoesOn) {
    ConcessaoSegundos(1); // renewed every sixth of a second
    corp.RunScript(QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'S' where A1_ID = 2;\n"
                                  "update CLIENTE set CLINOME = CLINOME || '+';"));
    SelecionarDados();
    int aplicados = 0;
    EnviarDados([&](int) {
        if (aplicados++ > 0)
            return;
        // Another sender takes branch 1 over, and the next renewal is due.
        sync.RunScript(QStringLiteral("update CONCESSAO_FILIAL set CONNUMERO = "
                                      "gen_id(GEN_CONCESSAO_FILIAL, 1) where FILCOD = 1;"));
        QThread::msleep(300);
    });
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 1 and "
                                         "ENVBLOQ = 'N'")),
              1);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 2")), 0);
    EXPECT_EQ(Value(filial2.db, QStringLiteral("select list(CLINOME) from (select CLINOME from "
                                               "CLIENTE order by CLICOD)"))
                  .ToString(),
              QStringLiteral("Ana+,Bia+"));
    EXPECT_EQ(Erros(), 0);
    EXPECT_EQ(Count(corp, QStringLiteral("select A1_ERROS from CADFILIAL where A1_ID = 1")), 0);
    // The other sender's lease is left as it is.
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONCESSAO_FILIAL")), 1);
}

// A sender stopped with its record built, outside any bounded call, for longer than the bound:
// it stops renewing and its lease lapses; a second sender (an engine or the monitor) takes the
// branch over and stops just after its login, and the row changes again. The first, resumed,
// lands nothing: the login alone closed the branch to it. The branch then ends like the
// headquarters.
class LeaseLapsedTest : public LeaseTest, public ::testing::WithParamInterface<QString> {};

TEST_P(LeaseLapsedTest, ASenderWhoseLeaseLapsedLandsNothingOnceTheNextSenderLoggedIn) {
    const int limite = 2;
    ConcessaoSegundos(limite);
    Renomear(QStringLiteral("V1"));
    SelecionarDados();
    std::unique_ptr<AtorEmCurso> primeiro = Iniciar(Enviar, 1, true);
    ASSERT_GT(primeiro->EsperarPausa(), 0);
    ASSERT_TRUE(Esperar([&] { return Vencida(limite); }, (limite + 8) * 1000))
        << "a holder stuck outside a bounded call kept renewing";

    if (GetParam() == Reenviar)
        sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S';"));
    std::unique_ptr<AtorEmCurso> segundo = Iniciar(GetParam(), 1, true);
    ASSERT_GT(segundo->EsperarPausa(), 0) << "the second sender never reached its record";
    Renomear(QStringLiteral("V2"));
    SelecionarDados();

    primeiro->Continuar();
    const Ator fim = primeiro->Terminar();
    EXPECT_EQ(fim.Codigo, 0) << fim.Erro.toStdString();
    EXPECT_EQ(NaFilial(), QStringLiteral("Ana")) << "the lapsed sender's record landed";
    EXPECT_EQ(Erros(), 0);

    segundo->Continuar();
    const Ator fimSegundo = segundo->Terminar();
    EXPECT_EQ(fimSegundo.Codigo, 0) << fimSegundo.Erro.toStdString();
    EnviarTudo();
    EXPECT_EQ(NaFilial(), QStringLiteral("V2"));
    EXPECT_EQ(Linhas(filial1.db), Linhas(corp));
    EXPECT_EQ(Fila(), 0);
    EXPECT_EQ(Erros(), 0);
}

INSTANTIATE_TEST_SUITE_P(SecondSender, LeaseLapsedTest, ::testing::Values(Enviar, Reenviar),
                         [](const auto& info) { return info.param.toStdString(); });

// An entry whose ENVIO row another program keeps locked (a sender stopped inside its delete):
// the fill leaves that row, with its change mark, within the senders' wait and ends well; the
// next fill queues it.
TEST_F(LeaseTest, AFillFacingALockedEntryEndsWithinItsWaitAndTheNextFillQueuesTheRow) {
    Renomear(QStringLiteral("F1"));
    SelecionarDados();
    std::unique_ptr<TSQLConnection> bloqueio = sync.Connect();
    bloqueio->LockTimeout = 60;
    TTransactionDesc td = NewTransactionDesc(9999);
    {
        TTransactionGuard guard = bloqueio->StartTransaction(td);
        bloqueio->ExecuteDirect(QStringLiteral("delete from ENVIO where FILCOD = 1"));
        Renomear(QStringLiteral("F2"));
        const Passo preenchimento = Medir([] {
            const TStepDeadline prazo("the fill facing a locked entry", std::chrono::seconds(25));
            SelecionarDados();
        });
        EXPECT_EQ(preenchimento.Erro, QString());
        EXPECT_LT(preenchimento.Ms, 17000) << "the fill waited for the locked entry more than once";
        EXPECT_GT(Count(corp, QStringLiteral("select VREG from CLIENTE where CLICOD = 1")), 0)
            << "the row lost its change mark";
    }
    SelecionarDados();
    EnviarDados();
    EXPECT_EQ(NaFilial(), QStringLiteral("F2"));
    EXPECT_EQ(Fila(), 0);
    EXPECT_EQ(Erros(), 0);
}

// A sync database restored from a backup gives numbers below the one the branch has seen: the
// send that meets the refusal moves the generator past it and records one connection error,
// and the next send delivers.
TEST_F(LeaseTest, ASyncDatabaseWhoseGeneratorWasSetBackDeliversOnTheRunAfterTheRefusal) {
    sync.RunScript(QStringLiteral("alter sequence GEN_CONCESSAO_FILIAL restart with 1000;"));
    Renomear(QStringLiteral("G1"));
    SelecionarDados();
    EnviarDados();
    sync.RunScript(QStringLiteral("alter sequence GEN_CONCESSAO_FILIAL restart with 5;"));
    Renomear(QStringLiteral("G2"));
    SelecionarDados();
    EnviarDados();
    EXPECT_EQ(NaFilial(), QStringLiteral("G1"));
    EXPECT_EQ(Fila(), 1);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONEXAOERROS where FILCOD = 1")), 1);
    EXPECT_EQ(Count(corp, QStringLiteral("select A1_ERROS from CADFILIAL where A1_ID = 1")), 0);
    EnviarDados();
    EXPECT_EQ(NaFilial(), QStringLiteral("G2"));
    EXPECT_EQ(Fila(), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONCESSAO_FILIAL")), 0);
}

// A branch with nothing queued gets its connection test, and no lease: no number is drawn and
// no lease row written.
TEST_F(LeaseTest, ABranchWithNothingQueuedCostsNoLease) {
    const QString numero = QStringLiteral("select gen_id(GEN_CONCESSAO_FILIAL, 0) from "
                                          "RDB$DATABASE");
    const int antes = Count(sync, numero);
    corp.RunScript(QStringLiteral("update CADFILIAL set A1_ERROS = 3 where A1_ID = 1;"));
    EnviarDados();
    EXPECT_EQ(Count(sync, numero), antes);
    EXPECT_EQ(Count(corp, QStringLiteral("select A1_ERROS from CADFILIAL where A1_ID = 1")), 0);
}

// A sender's link to the sync database cut right after its take reached the server (a relay
// that goes silent, closing nothing): the server keeps that attachment, and its uncommitted
// write to the branch's lease row, until TCP gives up. Within the bound the branch is left
// alone; a send after about the bound ends that attachment and delivers.
TEST_F(LeaseTest, ALinkCutRightAfterTheTakeLeavesTheBranchFreeAgainWithinAboutTheBound) {
    const int limite = 4;
    ConcessaoSegundos(limite);
    Renomear(QStringLiteral("C1"));
    SelecionarDados();
    TestRelay relay(FirebirdPort(sync.Server()));
    TSQLConnection cortada;
    sync.Configure(cortada);
    cortada.Params.SetValue(QStringLiteral("Database"), ThroughRelay(sync, relay));
    TTransactionDesc td = NewTransactionDesc(9999);
    TTransactionGuard guard = cortada.StartTransaction(td);
    cortada.Execute(QStringLiteral("insert into CONCESSAO_FILIAL (FILCOD, CONNUMERO, CONRENOVADA, "
                                   "CONSEGUNDOS) values (1, gen_id(GEN_CONCESSAO_FILIAL, 1), "
                                   "current_timestamp, %1)")
                        .arg(limite));
    relay.GoSilent();

    const Ator cedo = Executar(Enviar);
    EXPECT_EQ(cedo.Codigo, 0) << cedo.Erro.toStdString();
    EXPECT_EQ(NaFilial(), QStringLiteral("Ana"));
    QThread::msleep(limite * 1000 + 500);
    const Passo tarde = Medir([] { EnviarDados(); });
    EXPECT_EQ(tarde.Erro, QString());
    EXPECT_EQ(NaFilial(), QStringLiteral("C1"));
    EXPECT_EQ(Fila(), 0);
    EXPECT_EQ(Erros(), 0);
    relay.Resume();
    guard.Release(); // its attachment was ended: nothing to roll back
}
