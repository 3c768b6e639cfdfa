// End to end: changed corporate rows queued by the first step and delivered by the second to
// real branch servers.
#include "EngineFixture.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uSelecionarDados.h"

#include <gtest/gtest.h>

namespace {
QString Rows(const TestDatabase& db, const QString& sql) {
    QString s;
    for (const TRow& row : db.Connect()->Execute(sql).Rows) {
        for (const Variant& v : row)
            s += (v.IsNull() ? QStringLiteral("<null>") : v.ToString()) + '|';
        s += '\n';
    }
    return s;
}
} // namespace

TEST_F(EngineTest, ChangedRowsReachBothBranches) {
    corp.RunScript(QStringLiteral(
        "insert into CLIENTE (CLICOD, CLINOME, CLILIMITE, CLICADASTRO, CLINASCIMENTO, CLIOBS) "
        "values (1, 'Ana d''Ávila', 1234.5, '2023-11-09 10:20:30.1234', '1980-02-29', 'obs');\n"
        "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bruno');\n"
        "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME, CCOVALOR) values (10, 1, 'Casa', "
        "0.1234);\n"
        "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (11, 1, 'Trabalho');\n"));

    SelecionarDados();
    // One entry per row and qualifying branch (1, 2, 3 and 999); every VREG back to 0.
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where ENVOK = 'N' and ENVBLOQ = 'N'"), 8);
    EXPECT_EQ(Count(corp, "select count(*) from CLIENTE where VREG <> 0"), 0);

    EnviarDados();
    const QString masters =
        QStringLiteral("select CLICOD, CLINOME, CLILIMITE, CLICADASTRO, CLINASCIMENTO, CLIOBS "
                       "from CLIENTE order by CLICOD");
    const QString children = QStringLiteral(
        "select CCOCOD, CLICOD, CCONOME, CCOVALOR from CLIENTE_CONTATO order by CCOCOD");
    const QString expectedMasters =
        QStringLiteral("1|Ana d'Ávila|1234.5|2023-11-09 10:20:30.1234|1980-02-29|obs|\n"
                       "2|Bruno|<null>|<null>|<null>|<null>|\n");
    for (Filial* f : {&filial1, &filial2}) {
        EXPECT_EQ(Rows(f->db, masters), expectedMasters);
        EXPECT_EQ(Rows(f->db, children),
                  QStringLiteral("10|1|Casa|0.1234|\n11|1|Trabalho|<null>|\n"));
        EXPECT_EQ(Value(f->db, "select gen_id(GEN_CLIENTE, 0) from rdb$database").ToInt(), 2);
        EXPECT_EQ(Value(f->db, "select gen_id(GEN_CLIENTE_CONTATO, 0) from rdb$database").ToInt(),
                  11);
    }
    // Delivered entries are gone; the down branch and branch 999 keep theirs.
    EXPECT_EQ(Rows(sync, "select FILCOD, count(*) from ENVIO group by FILCOD order by FILCOD"),
              QStringLiteral("3|2|\n999|2|\n"));
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS where FILCOD = 3"), 1);
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 3"), 1);
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 999"), 0);

    // Changes, a null and a removed contact travel on the next run.
    corp.RunScript(QStringLiteral(
        "update CLIENTE set CLINOME = 'Ana Maria', CLILIMITE = null where CLICOD = 1;\n"
        "delete from CLIENTE_CONTATO where CCOCOD = 11;\n"));
    SelecionarDados();
    EnviarDados();
    for (Filial* f : {&filial1, &filial2}) {
        EXPECT_EQ(Rows(f->db, "select CLINOME, CLILIMITE from CLIENTE where CLICOD = 1"),
                  QStringLiteral("Ana Maria|<null>|\n"));
        EXPECT_EQ(Rows(f->db, "select CCOCOD from CLIENTE_CONTATO"), QStringLiteral("10|\n"));
    }
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD in (1, 2)"), 0);
}

TEST_F(EngineTest, UnreachableBranchIsLeftOutAtFourFailures) {
    corp.RunScript(QStringLiteral("update CADFILIAL set A1_ERROS = 3 where A1_ID = 3;"));
    EnviarDados(); // still visited at 3
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 3"), 4);
    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS where FILCOD = 3"), 1);
    const QString message = Value(sync, "select CONERRO_MSG from CONEXAOERROS").ToString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("ERRO: "))) << message.toStdString();

    EnviarDados(); // left out from now on
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 3"), 4);
    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS"), 1);

    // Back in service: a successful connection sets the count to 0.
    corp.RunScript(
        QStringLiteral("update CADFILIAL set A1_ERROS = 2, A1_LINKPORT = %1 where A1_ID = 3;")
            .arg(filial2.server->Port()));
    EnviarDados();
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 3"), 0);
}

TEST_F(EngineTest, DeletedRowBlocksItsEntryUntilTheRowChangesAgain) {
    corp.RunScript(
        QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
                       "insert into CLIENTE (CLICOD, CLINOME) values (5, 'Efêmero');\n"));
    SelecionarDados();
    corp.RunScript(QStringLiteral("delete from CLIENTE where CLICOD = 5;"));
    for (int run = 1; run <= 3; ++run) {
        EnviarDados();
        EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), run);
        EXPECT_EQ(Value(sync, "select ENVBLOQ from ENVIO").ToString(), run < 3 ? "N" : "S") << run;
    }
    EXPECT_EQ(Value(sync, "select first 1 LOGMSG from LOGERROS").ToString(),
              QStringLiteral("AO SINCRONIZAR DADOS: Registro pode ter sido deletado!"));
    EnviarDados(); // blocked: not sent again
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 3);

    // The row comes back: the queue filling releases the entry, which keeps its error rows.
    corp.RunScript(QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (5, 'De volta');"));
    SelecionarDados();
    EXPECT_EQ(Rows(sync, "select ENVBLOQ, ENVOK from ENVIO"), QStringLiteral("N|N|\n"));
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 3);
    EnviarDados();
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    EXPECT_EQ(Value(filial1.db, "select CLINOME from CLIENTE where CLICOD = 5").ToString(),
              QStringLiteral("De volta"));
}

TEST_F(EngineTest, QueueFillingRules) {
    // No qualifying branch: nothing is queued and VREG stays.
    corp.RunScript(QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N';\n"
                                  "insert into CLIENTE (CLICOD, CLINOME) values (1, 'A');\n"));
    SelecionarDados();
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO"), 0);
    EXPECT_EQ(Count(corp, "select VREG from CLIENTE"), 1);

    // A row changed twice before sending keeps one entry per branch.
    corp.RunScript(
        QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'S' where A1_ID in (1, 2);"));
    SelecionarDados();
    corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = 'B';"));
    SelecionarDados();
    EXPECT_EQ(Rows(sync, "select FILCOD, ENVTABELA, ENVVLCHAVE from ENVIO order by FILCOD"),
              QStringLiteral("1|CLIENTE|1|\n2|CLIENTE|1|\n"));

    // A dictionary naming a missing table ends the run with the database's message, and the
    // corporate connection is closed again.
    sync.RunScript(
        QStringLiteral("insert into DICIONARIO values ('NAO_EXISTE', 'ID', null, 2, 'S', 'N');"));
    corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = 'C';"));
    EXPECT_THROW(SelecionarDados(), Exception);
    EXPECT_FALSE(DMVEXACorp->SQLVEXACorp.Connected());
    EXPECT_EQ(Count(corp, "select VREG from CLIENTE"), 0); // tables before it stay committed

    // A dictionary name that is no plain identifier never reaches the statement; an empty one
    // is left to the database.
    sync.RunScript(QStringLiteral("delete from DICIONARIO where TABLENAME = 'NAO_EXISTE';"));
    auto s = sync.Connect();
    s->Execute(QStringLiteral("insert into DICIONARIO values (?, ?, null, 2, 'S', 'N')"),
               TParams{{QString(), QStringLiteral("CLIENTE where 1=1 --")},
                       {QString(), QStringLiteral("CLICOD")}});
    try {
        SelecionarDados();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message,
                  QStringLiteral("Nome de tabela ou campo inválido: \"CLIENTE where 1=1 --\""));
    }
    s->ExecuteDirect(QStringLiteral(
        "update DICIONARIO set TABLENAME = 'CLIENTE2', KEYFIELD = '' where SEQ = 2"));
    EXPECT_THROW(SelecionarDados(), EDatabaseError);
}

// A delivered entry that cannot be removed is recorded against itself and stays; a failure of
// the error writer itself ends the step with its message, and its error row goes with it.
TEST_F(EngineTest, UndeletableEntryAndFailingErrorWriter) {
    corp.RunScript(
        QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
                       "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"));
    SelecionarDados();
    sync.RunScript(QStringLiteral("create exception PRESO 'Envio preso';\n"
                                  "set term ^ ;\n"
                                  "create trigger ENVIO_DELETE for ENVIO before delete as begin\n"
                                  "  exception PRESO;\n"
                                  "end^\n"
                                  "create trigger ENVIO_UPDATE for ENVIO before update as begin\n"
                                  "  exception PRESO 'Bloqueio recusado';\n"
                                  "end^\n"
                                  "set term ; ^\n"));
    EnviarDados();
    EXPECT_EQ(Value(filial1.db, "select CLINOME from CLIENTE").ToString(), QStringLiteral("Ana"));
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO"), 1);
    const QString message = Value(sync, "select LOGMSG from LOGERROS").ToString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("AO ATUALIZAR TABELA ENVIO: ")) &&
                message.contains(QStringLiteral("Envio preso")))
        << message.toStdString();

    // The next failure is the entry's third: blocking it is refused, so nothing is recorded.
    sync.RunScript(QStringLiteral(
        "insert into LOGERROS select 100, LOGDATA, LOGHORA, 'b', ENVCOD from LOGERROS;"));
    try {
        EnviarDados();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("Bloqueio recusado")))
            << e.Message.toStdString();
    }
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 2);
    EXPECT_EQ(Value(sync, "select ENVBLOQ from ENVIO").ToString(), QStringLiteral("N"));
    EXPECT_FALSE(DMVEXACorp->cdsCadFilialLoop.Active());
}

// A row whose queuing fails on a later branch stays changed, so the next run queues it for
// that branch as well; the earlier branch's unsent entry is reused, not repeated.
TEST_F(EngineTest, FailureOnALaterBranchLeavesTheRowForTheNextRun) {
    corp.RunScript(QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID > 2;\n"
                                  "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"));
    sync.RunScript(QStringLiteral("create exception FILIAL2_FORA 'Filial 2 fora';\n"
                                  "set term ^ ;\n"
                                  "create trigger ENVIO_FILIAL2 for ENVIO before insert as begin\n"
                                  "  if (new.FILCOD = 2) then exception FILIAL2_FORA;\n"
                                  "end^\n"
                                  "set term ; ^\n"));
    try {
        SelecionarDados();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("Filial 2 fora"))) << e.Message.toStdString();
    }
    EXPECT_EQ(Rows(sync, "select FILCOD from ENVIO"), QStringLiteral("1|\n"));
    EXPECT_GT(Count(corp, "select VREG from CLIENTE"), 0);

    sync.RunScript(QStringLiteral("drop trigger ENVIO_FILIAL2;"));
    SelecionarDados();
    EXPECT_EQ(Rows(sync, "select FILCOD from ENVIO order by FILCOD"), QStringLiteral("1|\n2|\n"));
    EXPECT_EQ(Count(corp, "select VREG from CLIENTE"), 0);
}

// A contact changed, added or removed on its own travels with its customer: the customer is
// queued again, since child rows only reach a branch inside their master's record.
TEST_F(EngineTest, ChildRowChangedAloneReachesTheBranches) {
    corp.RunScript(QStringLiteral(
        "update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
        "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
        "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bia');\n"
        "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (10, 1, 'Casa');\n"
        "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (11, 1, 'Trabalho');\n"));
    SelecionarDados();
    EnviarDados();
    const QString contacts =
        QStringLiteral("select CCOCOD, CLICOD, CCONOME from CLIENTE_CONTATO order by CCOCOD");
    ASSERT_EQ(Rows(filial1.db, contacts), QStringLiteral("10|1|Casa|\n11|1|Trabalho|\n"));

    corp.RunScript(QStringLiteral(
        "update CLIENTE_CONTATO set CCONOME = 'Lar' where CCOCOD = 10;\n"
        "delete from CLIENTE_CONTATO where CCOCOD = 11;\n"
        "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (12, 2, 'Loja');\n"));
    SelecionarDados();
    EnviarDados();
    EXPECT_EQ(Rows(filial1.db, contacts), QStringLiteral("10|1|Lar|\n12|2|Loja|\n"));

    // Moved to another customer: both customers are queued again.
    corp.RunScript(QStringLiteral("update CLIENTE_CONTATO set CLICOD = 1 where CCOCOD = 12;"));
    SelecionarDados();
    EXPECT_EQ(Rows(sync, "select ENVVLCHAVE from ENVIO order by ENVVLCHAVE"),
              QStringLiteral("1|\n2|\n"));
}
