#include "FbTest.h"

#include <gtest/gtest.h>

// The counter table matches the user control's definition and its seeded rows.
TEST(Schema, SyncCountersAndNewRowsDefaultMaxValue) {
    TestDatabase db({"sync.sql"});
    auto c = db.Connect();
    TSQLResult r = c->Execute("select CONTABELA, CONCAMPO, CONVALOR, CONMAXVALOR from CONTROLE "
                              "order by CONTABELA");
    ASSERT_EQ(r.Rows.size(), 2);
    EXPECT_EQ(r.Rows[0][0].ToString(), "UCPERFIL");
    EXPECT_EQ(r.Rows[0][1].ToString(), "PERCOD");
    EXPECT_EQ(r.Rows[0][2].ToInt64(), 1);
    EXPECT_EQ(r.Rows[1][0].ToString(), "UCUSUARIO");
    EXPECT_EQ(r.Fields[2].DataType, TFieldType::ftLargeint);
    // A counter row of the three columns the key counter writes is accepted.
    c->ExecuteDirect("insert into CONTROLE (CONTABELA, CONCAMPO, CONVALOR) values ('ENVIO', "
                     "'ENVCOD', 1)");
    r = c->Execute("select CONMAXVALOR from CONTROLE where CONTABELA = 'ENVIO'");
    EXPECT_EQ(r.Rows[0][0].ToInt64(), 0);
}

// VREG rises on insert and on a real change of any other column, never on the engine's reset.
TEST(Schema, CorporateTriggersRaiseVregOnRealChangesOnly) {
    TestDatabase db({"corporate.sql"});
    auto c = db.Connect();
    auto vreg = [&](const QString& table, const QString& key) {
        return c->Execute("select VREG from " + table + " where " + key).Rows[0][0].ToInt64();
    };
    c->ExecuteDirect("insert into CLIENTE (CLICOD, CLINOME, CLIOBS) values (1, 'ANA', 'obs')");
    EXPECT_EQ(vreg("CLIENTE", "CLICOD = 1"), 1);
    c->ExecuteDirect("insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (7, 1, 'X')");
    EXPECT_EQ(vreg("CLIENTE", "CLICOD = 1"), 2); // a new contact queues its customer again
    EXPECT_EQ(vreg("CLIENTE_CONTATO", "CCOCOD = 7"), 1);

    struct Case {
        const char* table;
        const char* key;
        const char* set;
        qint64 expected; // VREG after the update
    };
    const Case cases[] = {
        {"CLIENTE", "CLICOD = 1", "VREG = 0", 0},                   // the engine's reset
        {"CLIENTE", "CLICOD = 1", "VREG = 0", 0},                   // repeated for the next branch
        {"CLIENTE", "CLICOD = 1", "CLINOME = 'ANA'", 0},            // same value: no change
        {"CLIENTE", "CLICOD = 1", "CLIFANTASIA = null", 0},         // null to null
        {"CLIENTE", "CLICOD = 1", "CLIFANTASIA = 'A'", 1},          // null to a value
        {"CLIENTE", "CLICOD = 1", "CLILIMITE = 12.5, VREG = 0", 2}, // a change with a reset
        {"CLIENTE", "CLICOD = 1", "CLIOBS = 'outra'", 3},           // text blob
        {"CLIENTE", "CLICOD = 1", "CLIOBS = 'outra'", 3},
        {"CLIENTE_CONTATO", "CCOCOD = 7", "VREG = 0", 0},
        {"CLIENTE_CONTATO", "CCOCOD = 7", "CCOVALOR = 1.5", 1},
    };
    for (const Case& k : cases) {
        c->ExecuteDirect(QStringLiteral("update %1 set %2 where %3").arg(k.table, k.set, k.key));
        EXPECT_EQ(vreg(k.table, k.key), k.expected) << k.table << ": " << k.set;
    }
}
