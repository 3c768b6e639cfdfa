// The steps that touch one queue entry, each run by a program of its own at the same time as
// another (the queue filling, the engine's send, a second engine, the monitor's resend). Each
// interleaving is driven through a seam of the step in this process while the other step runs
// as a separate process on its own connections. Whatever the order, the next send leaves the
// branch with the newest headquarters row, nothing is lost, and nothing older lands after
// something newer.
#include "EngineFixture.h"
#include "uDMMatriz.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

class InterleavingTest : public EngineTest {
protected:
    InterleavingTest() {
        // Branch 1 only, so that the queue holds just the entry of row 1.
        corp.RunScript(
            QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
                           "insert into CLIENTE (CLICOD, CLINOME) values (1, 'D1');\n"));
        SelecionarDados();
        envCod = Count(sync, "select ENVCOD from ENVIO");
    }

    // Three failed sends: the engine no longer sends the entry, the monitor does.
    void Bloquear() {
        sync.RunScript(
            QStringLiteral(
                "update ENVIO set ENVBLOQ = 'S';\n"
                "insert into LOGERROS values (1, current_date, current_time, 'a', %1);\n"
                "insert into LOGERROS values (2, current_date, current_time, 'b', %1);\n"
                "insert into LOGERROS values (3, current_date, current_time, 'c', %1);\n")
                .arg(envCod));
    }
    void MudarParaD2() {
        corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = 'D2' where CLICOD = 1;"));
    }
    // The row becomes D2, and another program's queue filling and engine run.
    void OutroProgramaEnfileiraEEnviaD2() {
        MudarParaD2();
        const Ator fila = Executar(QStringLiteral("selecionar"));
        ASSERT_EQ(fila.Codigo, 0) << fila.Erro.toStdString();
        const Ator outro = Executar(QStringLiteral("enviar"));
        EXPECT_EQ(outro.Codigo, 0) << outro.Erro.toStdString();
    }
    QString NaFilial() const {
        return Value(filial1.db, QStringLiteral("select CLINOME from CLIENTE where CLICOD = 1"))
            .ToString();
    }
    int Erros() const { return Count(sync, QStringLiteral("select count(*) from LOGERROS")); }

    // The row's change is queued: VREG is back at 0 and an unsent entry of it waits.
    void ExpectPendente() const {
        EXPECT_EQ(Count(corp, QStringLiteral("select VREG from CLIENTE where CLICOD = 1")), 0);
        EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 1 and "
                                             "ENVTABELA = 'CLIENTE' and ENVVLCHAVE = '1' and "
                                             "ENVOK = 'N' and ENVBLOQ = 'N'")),
                  1);
    }
    // The next send delivers the newest row and empties the queue and its error rows.
    void ExpectProximoEnvioEntregaD2() {
        EnviarDados();
        EXPECT_EQ(NaFilial(), "D2");
        EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
        EXPECT_EQ(Erros(), 0);
        EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONEXAOERROS")), 0);
    }

    // The row becomes D2 and the queue filling runs; it finds the entry, and before it writes
    // the entry, another program (acao) delivers and deletes it.
    void PreencherEnquantoOutroEntrega(const QString& acao) {
        MudarParaD2();
        int chamadas = 0;
        SelecionarDados([&](int EnvCod) {
            if (chamadas++ > 0)
                return;
            EXPECT_EQ(EnvCod, envCod);
            const Ator outro = Executar(acao, 1);
            EXPECT_EQ(outro.Codigo, 0) << outro.Erro.toStdString();
            EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
        });
        EXPECT_EQ(chamadas, 1);
        ExpectPendente();
        ExpectProximoEnvioEntregaD2();
    }

    // Seam of a sender whose record of D1 is built and not yet applied: the row becomes D2,
    // the queue filling takes the change up, and the engine of another program sends. It must
    // leave the entry in flight alone and record nothing.
    TAposAplicar OutroEngineNoMeio(int& chamadas) {
        return [this, &chamadas](int EnvCod) {
            if (chamadas++ > 0)
                return;
            EXPECT_EQ(EnvCod, envCod);
            const int erros = Erros();
            OutroProgramaEnfileiraEEnviaD2();
            EXPECT_EQ(NaFilial(), "");
            EXPECT_EQ(Erros(), erros);
            EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONEXAOERROS")), 0);
        };
    }

    // Seam of a sender whose record of D1 is built and not yet applied: its lease runs out (it
    // was not renewed for the bound), the row becomes D2, the queue filling takes the change up,
    // and the engine of another program takes the branch over, delivers D2 and deletes the
    // entry. Then the sender's D1 reaches the branch.
    TAposAplicar ConcessaoVencidaEOutroEngineEntrega(int& chamadas) {
        return [this, &chamadas](int) {
            if (chamadas++ > 0)
                return;
            sync.RunScript(QStringLiteral("update CONCESSAO_FILIAL set CONRENOVADA = "
                                          "dateadd(-1 day to CONRENOVADA);"));
            OutroProgramaEnfileiraEEnviaD2();
            EXPECT_EQ(NaFilial(), "D2");
            EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
        };
    }

    int envCod = 0;
};

// Another program's transaction on one entry, left open while the step under test runs into
// it, and committed from a thread of its own once a statement of the step waits for it.
class OutraTransacao {
public:
    explicit OutraTransacao(const TestDatabase& db) : db_(db), conexao_(db.Connect()) {}
    ~OutraTransacao() { Terminar(); }
    void Iniciar(const QString& sql, int EnvCod) {
        td_ = NewTransactionDesc(9999);
        conexao_->StartTransaction(td_).Release();
        conexao_->Execute(sql, TParams{{QString(), EnvCod}});
    }
    // Commits once a statement beginning with inicio waits (is running on the server).
    void ConfirmarQuandoEsperarem(const QString& inicio) {
        commit_ = std::thread([this, inicio] {
            std::unique_ptr<TSQLConnection> monitor = db_.Connect();
            const QString esperando =
                QStringLiteral("select count(*) from MON$STATEMENTS where MON$STATE = 1 and "
                               "MON$SQL_TEXT starting with '%1'")
                    .arg(inicio);
            QDeadlineTimer prazo(20000);
            while (!prazo.hasExpired() && monitor->Execute(esperando).Rows[0][0].ToInt() == 0)
                QThread::msleep(20);
            conexao_->Commit(td_);
        });
    }
    void Terminar() {
        if (commit_.joinable())
            commit_.join();
    }

private:
    const TestDatabase& db_;
    std::unique_ptr<TSQLConnection> conexao_;
    TTransactionDesc td_;
    std::thread commit_;
};

TEST_F(InterleavingTest, InterleavingFillAndEngineSend) {
    PreencherEnquantoOutroEntrega(QStringLiteral("enviar"));
}

TEST_F(InterleavingTest, InterleavingFillAndMonitorResend) {
    Bloquear();
    PreencherEnquantoOutroEntrega(QStringLiteral("reenviar"));
}

TEST_F(InterleavingTest, InterleavingEngineSendAndEngineSend) {
    int chamadas = 0;
    EnviarDados({}, OutroEngineNoMeio(chamadas));
    EXPECT_EQ(chamadas, 1);
    // The older record landed first; the change queued meanwhile stays for the next send.
    EXPECT_EQ(NaFilial(), "D1");
    ExpectPendente();
    ExpectProximoEnvioEntregaD2();
}

TEST_F(InterleavingTest, InterleavingEngineSendAndMonitorResend) {
    Bloquear();
    int chamadas = 0;
    const TAposAplicar engine = OutroEngineNoMeio(chamadas);
    const QString aviso = EnviarPrimeiroBloqueado(1, {}, [&](int EnvCod) {
        if (chamadas == 0) {
            // A second monitor asked to send to the same branch is told so and sends nothing.
            const Ator monitor = Executar(QStringLiteral("reenviar"), 1);
            EXPECT_EQ(monitor.Codigo, 0) << monitor.Erro.toStdString();
            EXPECT_TRUE(monitor.Saida.contains(QStringLiteral("está sendo atendida")))
                << monitor.Saida.toStdString();
            EXPECT_EQ(Erros(), 3);
        }
        engine(EnvCod); // the fill releases the blocked entry; the engine must not take it
    });
    EXPECT_EQ(chamadas, 1);
    EXPECT_TRUE(aviso.isEmpty()) << aviso.toStdString();
    EXPECT_EQ(NaFilial(), "D1");
    ExpectPendente();
    ExpectProximoEnvioEntregaD2();
}

TEST_F(InterleavingTest, InterleavingEngineSendAndEngineSendOfTwoEntriesOfOneRow) {
    // Two fills at once can queue one row twice; the second entry of the row waits too.
    int chamadas = 0;
    const TAposAplicar outro = OutroEngineNoMeio(chamadas);
    EnviarDados({}, [&](int EnvCod) {
        if (chamadas == 0)
            sync.RunScript(QStringLiteral(
                "insert into ENVIO values (900, 1, 'CLIENTE', '1', 'N', 'N', null, null);"));
        outro(EnvCod);
    });
    EXPECT_EQ(NaFilial(), "D1");
    EnviarDados();
    EXPECT_EQ(NaFilial(), "D2");
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
    EXPECT_EQ(Erros(), 0);
}

TEST_F(InterleavingTest, InterleavingFillAndEngineSendWhoseDeleteCommitsWhileTheFillWaits) {
    // The fill found the entry; a sender's delete of it is under way (not committed). The
    // fill's write of the entry waits for it, and the delete then commits.
    MudarParaD2();
    OutraTransacao remetente(sync);
    int chamadas = 0;
    const TAposLocalizar apagaNoMeio = [&](int EnvCod) {
        if (chamadas++ > 0)
            return;
        remetente.Iniciar(QStringLiteral("delete from ENVIO where ENVCOD = ?"), EnvCod);
        remetente.ConfirmarQuandoEsperarem(QStringLiteral("update ENVIO set ENVOK"));
    };
    try {
        SelecionarDados(apagaNoMeio);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    remetente.Terminar();
    EXPECT_EQ(chamadas, 1);
    ExpectPendente();
    ExpectProximoEnvioEntregaD2();
}

TEST_F(InterleavingTest, InterleavingEngineSendAndFillThatWritesTheEntryWhileTheDeleteWaits) {
    // The branch applied D1; the fill has written the entry again for D2 (not committed) when
    // the sender deletes it. The delete waits for the fill, which then commits.
    OutraTransacao fila(sync);
    int chamadas = 0;
    try {
        EnviarDados([&](int EnvCod) {
            if (chamadas++ > 0)
                return;
            MudarParaD2();
            fila.Iniciar(QStringLiteral("update ENVIO set ENVOK = 'N' where ENVCOD = ?"), EnvCod);
            fila.ConfirmarQuandoEsperarem(QStringLiteral("delete from Envio"));
        });
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    fila.Terminar();
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(NaFilial(), "D1");
    EXPECT_EQ(Erros(), 0); // the sender left the entry without an error row
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 1);
    SelecionarDados();
    ExpectProximoEnvioEntregaD2();
}

TEST_F(InterleavingTest, InterleavingEngineSendWhoseLeaseRunsOutAndEngineSend) {
    int chamadas = 0;
    EnviarDados({}, ConcessaoVencidaEOutroEngineEntrega(chamadas));
    EXPECT_EQ(chamadas, 1);
    // The branch refused the older record: it keeps D2, and nothing is recorded.
    EXPECT_EQ(NaFilial(), "D2");
    EXPECT_EQ(Erros(), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONEXAOERROS")), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
}

TEST_F(InterleavingTest, InterleavingMonitorResendWhoseLeaseRunsOutAndEngineSend) {
    Bloquear();
    int chamadas = 0;
    const QString aviso =
        EnviarPrimeiroBloqueado(1, {}, ConcessaoVencidaEOutroEngineEntrega(chamadas));
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(aviso, QStringLiteral("O registro CLICOD = 1 da tabela CLIENTE não foi enviado: "
                                    "outro envio começou na filial durante este. A entrada "
                                    "continua na fila como estava. Tente novamente em instantes."));
    EXPECT_EQ(NaFilial(), "D2");
    EXPECT_EQ(Erros(), 0); // the other engine's delivery removed the entry's error rows
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
}

// A program that vanished while holding the entry's row (its transaction left open): the
// sender's writes to the entry give up after the bounded wait, record nothing, and leave the
// entry for the next send; once the row is free, the next send delivers.
TEST_F(InterleavingTest, InterleavingEngineSendWhileAVanishedProgramHoldsTheEntryDelivered) {
    MudarParaD2();
    SelecionarDados();
    auto sumido = std::make_unique<OutraTransacao>(sync);
    sumido->Iniciar(QStringLiteral("update ENVIO set ENVOK = 'N' where ENVCOD = ?"), envCod);
    QElapsedTimer tempo;
    tempo.start();
    EnviarDados();
    EXPECT_GE(tempo.elapsed(), (EsperaBloqueioSegundos - 1) * 1000);
    EXPECT_LT(tempo.elapsed(), (EsperaBloqueioSegundos + 10) * 1000);
    EXPECT_EQ(NaFilial(), "D2");
    EXPECT_EQ(Erros(), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 1);
    sumido.reset(); // its attachment ends at last
    ExpectProximoEnvioEntregaD2();
}

TEST_F(InterleavingTest, InterleavingEngineSendWhileAVanishedProgramHoldsTheEntryFailing) {
    // The entry's third failure would block it; the row stays locked past the wait.
    sync.RunScript(
        QStringLiteral("insert into LOGERROS values (901, current_date, current_time, 'a', %1);\n"
                       "insert into LOGERROS values (902, current_date, current_time, 'b', %1);\n")
            .arg(envCod));
    corp.RunScript(QStringLiteral("delete from CLIENTE where CLICOD = 1;"));
    auto sumido = std::make_unique<OutraTransacao>(sync);
    sumido->Iniciar(QStringLiteral("update ENVIO set ENVOK = 'N' where ENVCOD = ?"), envCod);
    EnviarDados();
    EXPECT_EQ(Erros(), 2);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where ENVBLOQ = 'N'")), 1);
    sumido.reset();
    EnviarDados();
    EXPECT_EQ(Erros(), 3);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where ENVBLOQ = 'S'")), 1);
}

TEST_F(InterleavingTest, InterleavingMonitorResendOfDeletedRowAndFill) {
    // The blocked entry's row was deleted; as the monitor removes the entry, the row comes back
    // and the queue filling of another program queues it again. The entry stays, and the
    // operator is told so.
    Bloquear();
    corp.RunScript(QStringLiteral("delete from CLIENTE where CLICOD = 1;"));
    bool feito = false;
    DMMatriz->sqlVEXASync.BeforeExecute = [&](const QString& sql) {
        if (feito || !sql.startsWith(QStringLiteral("delete from LOGERROS"), Qt::CaseInsensitive))
            return;
        feito = true;
        corp.RunScript(QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (1, 'D3');"));
        const Ator fila = Executar(QStringLiteral("selecionar"));
        EXPECT_EQ(fila.Codigo, 0) << fila.Erro.toStdString();
    };
    const QString aviso = EnviarPrimeiroBloqueado(1);
    DMMatriz->sqlVEXASync.BeforeExecute = {};
    EXPECT_TRUE(feito);
    EXPECT_TRUE(aviso.contains(QStringLiteral("voltou a existir na matriz")))
        << aviso.toStdString();
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where ENVBLOQ = 'N'")), 1);
    EnviarDados();
    EXPECT_EQ(NaFilial(), "D3");
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
    EXPECT_EQ(Erros(), 0);
}
