/*
 * Tests for the sync module. They check that keys come from the CONTROLE counter and survive the
 * caller's rollback, and that a counter row gets created when the table's CONMAXVALOR has no
 * default. They check that two connections allocating at once never collide, and that a refusal
 * which never clears ends after 300 attempts with no transaction left open. They also check that a
 * refused queue row reports its constraint, and that a missing or stalled configuration is shown
 * while the module stays usable.
 */
#include "ClientFixture.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "core/Application.h"

#include <QElapsedTimer>
#include <QFile>

#include <QSet>
#include <thread>

namespace {
// Appends a queue entry in the caller's transaction; its key comes from the counter.
int AppendEnvio(TDMMatriz& dm, int filcod, const QString& chave) {
    // The data set is closed before its parameters change, so the Open below runs the query with
    // the new ones.
    dm.cdsEnvio.Close();
    dm.cdsEnvio.ParamByName("FILCOD").Value = filcod;
    dm.cdsEnvio.ParamByName("TABELA").Value = "CLIENTE";
    dm.cdsEnvio.ParamByName("CHAVE").Value = chave;
    dm.cdsEnvio.Open();
    dm.cdsEnvio.Append();
    dm.cdsEnvio.FieldByName("FILCOD").SetAsInteger(filcod);
    dm.cdsEnvio.FieldByName("ENVTABELA").SetAsString("CLIENTE");
    dm.cdsEnvio.FieldByName("ENVVLCHAVE").SetAsString(chave);
    dm.cdsEnvio.FieldByName("ENVBLOQ").SetAsString("N");
    dm.cdsEnvio.FieldByName("ENVOK").SetAsString("N");
    dm.cdsEnvio.Post();
    // The key is read only after ApplyUpdates. The first test expects 1 from the first call and 2
    // from the second.
    dm.cdsEnvio.ApplyUpdates(0);
    return dm.cdsEnvio.FieldByName("ENVCOD").AsInteger();
}
} // namespace

using DMMatrizTest = HeadquartersTest;

TEST_F(DMMatrizTest, KeysStartAtOneAndSurviveTheCallersRollback) {
    // This sets the global instance, which the fixture's destructor deletes through ResetModules.
    DMMatriz = new TDMMatriz;
    ASSERT_TRUE(DMMatriz->sqlVEXASync.Connected());
    {
        TTransactionDesc td;
        // The guard leaves scope without a Commit, so this transaction is rolled back.
        auto guard = DMMatriz->sqlVEXASync.StartTransaction(td);
        EXPECT_EQ(AppendEnvio(*DMMatriz, 1, "10"), 1);
    } // rolled back: the entry is gone, its key stays used
    {
        TTransactionDesc td;
        auto guard = DMMatriz->sqlVEXASync.StartTransaction(td);
        EXPECT_EQ(AppendEnvio(*DMMatriz, 1, "10"), 2);
        // The commit happens inside the guard's scope, so this entry stays.
        DMMatriz->sqlVEXASync.Commit(td);
    }
    auto c = sync.Connect();
    TSQLResult r = c->Execute("select ENVCOD from ENVIO");
    ASSERT_EQ(r.Rows.size(), 1);
    EXPECT_EQ(r.Rows[0][0].ToInt(), 2);
    // Two allocations leave CONVALOR at 2 even though only one entry survived. CONMAXVALOR stays
    // 0.
    r = c->Execute("select CONVALOR, CONMAXVALOR from CONTROLE where CONTABELA = 'ENVIO' and "
                   "CONCAMPO = 'ENVCOD'");
    EXPECT_EQ(r.Rows[0][0].ToInt(), 2);
    EXPECT_EQ(r.Rows[0][1].ToInt(), 0);

    // Names in any case find the seeded upper-case counter.
    EXPECT_EQ(DMMatriz->RetornaID("ucUsuario", "usucod"), 2);
    // Neither RetornaID nor the guards leave the module's connection inside a transaction.
    EXPECT_FALSE(DMMatriz->sqlVEXASync.InTransaction());
}

// The user control's own counter table: CONMAXVALOR not null without a default.
TEST_F(DMMatrizTest, NewCounterRowInTheUserControlsTable) {
    auto c = sync.Connect();
    // This replaces the seeded table with one whose CONMAXVALOR is not null and has no default, so
    // inserting a new counter row must supply it.
    c->ExecuteDirect("drop table CONTROLE");
    c->ExecuteDirect(" CREATE TABLE CONTROLE (    CONTABELA  VARCHAR(30) NOT NULL,    CONCAMPO   "
                     "VARCHAR(30) NOT NULL,    CONVALOR   BIGINT NOT NULL,    CONMAXVALOR BIGINT "
                     "NOT NULL);");
    c->ExecuteDirect("ALTER TABLE CONTROLE ADD CONSTRAINT PK_CONTROLE PRIMARY KEY (CONTABELA, "
                     "CONCAMPO);");
    // The test's own attachment is dropped before the module opens its connection.
    c.reset();
    TDMMatriz dm;
    // No counter row exists for LOGERROS, so the module creates one. It hands out 1, and the same
    // row then gives 2.
    EXPECT_EQ(dm.RetornaID("LOGERROS", "LOGCOD"), 1);
    EXPECT_EQ(dm.RetornaID("LOGERROS", "LOGCOD"), 2);
}

TEST_F(DMMatrizTest, ConcurrentAllocationsNeverShareAKey) {
    constexpr int perThread = 40;
    QList<int> keys[2];
    std::string errors[2];
    // Each thread catches its own error so it never escapes the thread, and the checks below
    // report it instead.
    auto allocate = [&](int i) {
        try {
            TDMMatriz dm; // its own connection, as another process would have
            for (int n = 0; n < perThread; ++n)
                keys[i].append(dm.RetornaID("CONEXAOERROS", "CONERRO_ID"));
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    };
    std::thread a(allocate, 0), b(allocate, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    QSet<int> all;
    for (const auto& list : keys)
        for (int k : list)
            all.insert(k);
    // 80 distinct keys with a maximum of 80, starting at 1, means exactly 1 to 80: no key is
    // shared and none is skipped.
    EXPECT_EQ(all.size(), 2 * perThread);
    EXPECT_EQ(*std::max_element(all.begin(), all.end()), 2 * perThread);
}

TEST_F(DMMatrizTest, PersistentRefusalEndsWithAClearErrorAndNoOpenTransaction) {
    // The check constraint refuses every counter row for RECUSADA, so every attempt fails the same
    // way.
    sync.RunScript(
        "alter table CONTROLE add constraint CK_RECUSA check (CONTABELA <> 'RECUSADA');");
    TDMMatriz dm;
    try {
        dm.RetornaID("RECUSADA", "COD");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.startsWith(QStringLiteral(
            "Não foi possível obter o próximo código de RECUSADA.COD após 300 tentativas: ")))
            << e.Message.toStdString();
        // The final message carries the server's error, so the constraint's name shows.
        EXPECT_TRUE(e.Message.contains("CK_RECUSA")) << e.Message.toStdString();
    }
    EXPECT_FALSE(dm.sqlVEXASync.InTransaction());
    // After the failure the module still allocates, starting the ENVIO counter at 1.
    EXPECT_EQ(dm.RetornaID("ENVIO", "ENVCOD"), 1); // the module goes on working
}

TEST_F(DMMatrizTest, RefusedQueueRowRaisesItsMessage) {
    // A row already holds the key the counter hands out next.
    sync.RunScript("insert into LOGERROS (LOGCOD, LOGDATA, LOGHORA, LOGMSG, ENVCOD) values (1, "
                   "current_date, current_time, 'antigo', 1);");
    TDMMatriz dm;
    dm.cdsLogErros.Close();
    dm.cdsLogErros.ParamByName("LOGCOD").Value = 0;
    dm.cdsLogErros.Open();
    dm.cdsLogErros.Append();
    dm.cdsLogErros.FieldByName("LOGDATA").SetAsDate(QDate(2023, 11, 9));
    dm.cdsLogErros.FieldByName("LOGHORA").SetAsTime(TTime::FromHms(14, 5, 3));
    dm.cdsLogErros.FieldByName("LOGMSG").SetAsString("novo");
    dm.cdsLogErros.FieldByName("ENVCOD").SetAsInteger(1);
    dm.cdsLogErros.Post();
    // The key is filled in at Post from the counter, before anything reaches the server.
    EXPECT_EQ(dm.cdsLogErros.FieldByName("LOGCOD").AsInteger(), 1);
    try {
        // Applying the row breaks the primary key, and the raised message names PK_LOGERROS.
        dm.cdsLogErros.ApplyUpdates(0);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message.contains("PK_LOGERROS")) << e.Message.toStdString();
    }
}

TEST_F(DMMatrizTest, MissingConfigurationIsShownAndTheModuleRemains) {
    QFile::remove(dir.Path() + "VEXASync.INI");
    QString shown;
    // The handler captures the message instead of showing it. It is cleared right after
    // construction so later tests are unaffected.
    SetShowExceptionHandler([&](const QString& m) { shown = m; });
    TDMMatriz dm;
    SetShowExceptionHandler({});
    EXPECT_EQ(shown, "ARQUIVO " + dir.Path() + QStringLiteral("VEXASync.INI não localizado!"));
    EXPECT_FALSE(dm.sqlVEXASync.Connected());
}

// A sync database server that stalls after its first reply: the module's start ends at the
// connect bound, says which database did not answer, and the next use connects.
TEST_F(DMMatrizTest, AStartUpConnectThatStallsEndsAtTheConnectBoundNamingTheDatabase) {
    // The relay forwards to the sync server's port. The INI below sends only the sync database
    // through it, while the corporate one is reached directly.
    TestRelay relay(FirebirdPort(sync.Server()));
    dir.WriteFile("VEXASync.INI",
                  (SectionThrough("VEXASync", sync, relay.Port()) + Section("VEXACorp", corp))
                      .toUtf8());
    relay.StallNextAfterFirstReply();
    QString shown;
    SetShowExceptionHandler([&](const QString& m) { shown = m; });
    QElapsedTimer t;
    t.start();
    TDMMatriz dm;
    SetShowExceptionHandler({});
    // The limit of 13 s leaves 3 s over the 10 s connect bound named in the message.
    EXPECT_LT(t.elapsed(), 13000);
    EXPECT_EQ(shown,
              QStringLiteral(
                  "Erro no banco de dados de sincronização: o servidor não respondeu em 10 s"));
    EXPECT_FALSE(dm.sqlVEXASync.Connected());
    // Only the next connection after the first reply is stalled, so this Open reaches the server.
    dm.sqlVEXASync.Open(); // the next click
    EXPECT_TRUE(dm.sqlVEXASync.Connected());
}
