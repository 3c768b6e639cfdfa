// How the send treats a branch (or its database) lost in the middle of its queue, a blocked entry
// that can never be delivered, and a key too long for the queue.
#include "EngineFixture.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

// Fixture on top of EngineTest with three corporate customers (1, 2 and 3) inserted before each
// test, plus helpers that limit sending to branch 1 and count branch customers.
class SendFaultsTest : public EngineTest {
protected:
    SendFaultsTest() {
        corp.RunScript(
            QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
                           "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bia');\n"
                           "insert into CLIENTE (CLICOD, CLINOME) values (3, 'Cris');\n"));
    }
    // Every branch except branch 1 is switched off, so SelecionarDados queues entries for branch 1
    // alone.
    void SoFilial1() {
        corp.RunScript(
            QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;"));
    }
    // The filter is appended after "from CLIENTE ", so an empty filter counts every row and a
    // filter must begin with "where".
    static int Linhas(const TestDatabase& db, const QString& where = {}) {
        return Count(db, QStringLiteral("select count(*) from CLIENTE ") + where);
    }
};

TEST_F(SendFaultsTest, BranchLostMidQueueGetsOneConnectionErrorAndKeepsItsEntries) {
    SelecionarDados();
    int aplicados = 0;
    // The callback runs after each entry is applied; only the first call kills branch 1's server,
    // so the remaining entries meet a lost connection.
    EnviarDados([&](int) {
        if (aplicados++ == 0) { // branch 1's first entry applied: its server goes away
            filial1.server->Process().kill();
            filial1.server->Process().waitForFinished();
        }
    });
    auto conexaoErros = [&](int filial) {
        return Count(
            sync,
            QStringLiteral("select count(*) from CONEXAOERROS where FILCOD = %1").arg(filial));
    };
    // The lost branch is recorded once as a connection failure, not once for each of its remaining
    // entries.
    EXPECT_EQ(conexaoErros(1), 1);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from LOGERROS")), 0);
    // Of branch 1's three entries the applied one is gone and the other two stay unblocked for the
    // next run.
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 1 and "
                                         "ENVBLOQ = 'N'")),
              2);
    // A branch lost in the middle of its queue leaves its failure count at 0.
    EXPECT_EQ(Count(corp, QStringLiteral("select A1_ERROS from CADFILIAL where A1_ID = 1")), 0);
    EXPECT_EQ(Linhas(filial2.db), 3); // the next branch was served
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 2")), 0);

    // The branch returns (on another port): the next send delivers everything.
    filial1.server = std::make_unique<BranchServerProcess>(filial1.db);
    // Branch 999 is pointed at the new port together with branch 1.
    corp.RunScript(QStringLiteral("update CADFILIAL set A1_LINKPORT = %1 where A1_ID in (1, 999);")
                       .arg(filial1.server->Port()));
    EnviarDados();
    EXPECT_EQ(Linhas(filial1.db), 3);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 1")), 0);
    // The successful delivery adds no connection error row, so the count is still the one from the
    // first run.
    EXPECT_EQ(conexaoErros(1), 1);
}

// The branch's server stays up but its database goes down: that is the branch's failure too,
// not one of each remaining entry.
TEST_F(SendFaultsTest, BranchDatabaseDownMidQueueGetsOneConnectionErrorAndKeepsItsEntries) {
    SelecionarDados();
    {
        // The guard brings the branch database back online even if EnviarDados throws, so later
        // steps and other tests find it running.
        const auto online = qScopeGuard([&] { filial1.db.BringOnline(); });
        int chamadas = 0;
        // Here the second callback is used; it runs before each entry is applied, and the count of
        // 1 matches the second entry.
        EnviarDados({}, [&](int) {
            if (chamadas++ == 1) // branch 1's second entry is about to be applied
                filial1.db.ShutDown();
        });
    }
    const TSQLResult erros = sync.Connect()->Execute(
        QStringLiteral("select CONERRO_MSG from CONEXAOERROS where FILCOD = 1"));
    ASSERT_EQ(erros.Rows.size(), 1);
    // The message is read as bytes and decoded as UTF-8 so that its accented text compares
    // correctly.
    const QString erro = QString::fromUtf8(erros.Rows[0][0].ToBytes());
    EXPECT_TRUE(erro.startsWith(QStringLiteral("ERRO: Erro no banco de dados da filial: ")))
        << erro.toStdString();
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from LOGERROS")), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 1 and "
                                         "ENVBLOQ = 'N'")),
              2);
    EXPECT_EQ(Linhas(filial2.db), 3); // the next branch was served

    EnviarDados(); // the branch's database is back
    EXPECT_EQ(Linhas(filial1.db), 3);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where FILCOD = 1")), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from LOGERROS")), 0);
}

TEST_F(SendFaultsTest, ResendOfADeletedRowRemovesItsEntryAndTheNextResendSendsTheNext) {
    SoFilial1();
    SelecionarDados();
    // Count returns the first column as an int, so here it yields the lowest entry code, the entry
    // for customer 1.
    const int primeira = Count(sync, QStringLiteral("select min(ENVCOD) from ENVIO"));
    // All entries are blocked and the first one gets two error rows, which the removal must take
    // with it.
    sync.RunScript(
        QStringLiteral("update ENVIO set ENVBLOQ = 'S';\n"
                       "insert into LOGERROS values (1, current_date, current_time, 'a', %1);\n"
                       "insert into LOGERROS values (2, current_date, current_time, 'b', %1);\n")
            .arg(primeira));
    corp.RunScript(QStringLiteral("delete from CLIENTE where CLICOD = 1;"));

    // The first blocked entry's row no longer exists at the headquarters, so its entry is removed
    // and a notice naming the table is returned instead of a send.
    const QString aviso = EnviarPrimeiroBloqueado(1);
    EXPECT_TRUE(aviso.contains(QStringLiteral("não existe mais na matriz"))) << aviso.toStdString();
    EXPECT_TRUE(aviso.contains(QStringLiteral("CLIENTE"))) << aviso.toStdString();
    EXPECT_EQ(
        Count(sync, QStringLiteral("select count(*) from ENVIO where ENVCOD = %1").arg(primeira)),
        0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from LOGERROS")), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 2);

    // An empty result means the next blocked entry, customer 2, was delivered.
    EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty());
    EXPECT_EQ(Linhas(filial1.db, QStringLiteral("where CLICOD = 2")), 1);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 1);
}

TEST_F(SendFaultsTest, FillRefusesAKeyLongerThanAnEntryHoldsAndQueuesTheOtherRows) {
    SoFilial1();
    // The column holds 80 characters, so both keys fit at the corporate side; only the
    // 60-character key is too long for a queue entry.
    const QString longa(60, QLatin1Char('x'));
    corp.RunScript(QStringLiteral(
        "create table PRODUTO (PROCOD varchar(80) not null primary key, VREG integer);"));
    corp.RunScript(QStringLiteral("insert into PRODUTO values ('%1', 1);\n"
                                  "insert into PRODUTO values ('%2', 1);\n")
                       .arg(longa, QString(50, QLatin1Char('y'))));
    sync.RunScript(
        QStringLiteral("insert into DICIONARIO values ('PRODUTO', 'PROCOD', null, 0, 'S', 'N');"));
    try {
        SelecionarDados();
        // Reaching this line means the 60-character key was queued instead of refused.
        FAIL() << "a key of 60 characters was queued";
    } catch (const std::exception& e) {
        const QString msg = ExceptionMessage(e);
        EXPECT_TRUE(msg.contains(QStringLiteral("PRODUTO"))) << msg.toStdString();
        EXPECT_TRUE(msg.contains(longa)) << msg.toStdString();
        // The message must name the table and the full key rather than pass on the database's
        // truncation error.
        EXPECT_FALSE(msg.contains(QStringLiteral("truncation"))) << msg.toStdString();
    }
    // The refused row keeps its change; the 50-character key and the next table were queued.
    EXPECT_EQ(
        Count(corp, QStringLiteral("select VREG from PRODUTO where PROCOD = '%1'").arg(longa)), 1);
    // Only the 50-character key was queued for PRODUTO, and the failure did not stop the three
    // CLIENTE rows from being queued.
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where ENVTABELA = 'PRODUTO'")),
              1);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO where ENVTABELA = 'CLIENTE'")),
              3);
}

TEST_F(SendFaultsTest, SendWorksOnASyncDatabaseMadeWithoutTheLeaseTable) {
    SoFilial1();
    // The lease table and its sequence are dropped before the send runs.
    sync.RunScript(
        QStringLiteral("drop table CONCESSAO_FILIAL;\ndrop sequence GEN_CONCESSAO_FILIAL;"));
    SelecionarDados();
    EnviarDados();
    EXPECT_EQ(Linhas(filial1.db), 3);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONCESSAO_FILIAL")), 0); // released
    // A generator value above 0 shows that the send recreated the sequence and drew a lease number
    // from it.
    EXPECT_GT(
        Count(sync, QStringLiteral("select gen_id(GEN_CONCESSAO_FILIAL, 0) from RDB$DATABASE")), 0);
}
