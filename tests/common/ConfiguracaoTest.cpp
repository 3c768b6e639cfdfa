#include "Criptograph.h"
#include "FbTest.h"
#include "db/SQLConnection.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"

#include <gtest/gtest.h>

using namespace Configuracao;

TEST(Configuracao, SectionsGiveConnectionParametersWithDefaults) {
    ScopedProgramDir dir;
    dir.WriteFile(VEXASyncIni,
                  "[vexasync]\nhost=hq\nDATABASE=/data/sync.fdb\nuser=OPER\npassword=x\n");
    TIniFile ini(VEXASyncIniPath());
    TSQLConnection sync, corp;
    ApplyDatabaseSection(sync, ini, VEXASync);
    ApplyDatabaseSection(corp, ini, VEXACorp);
    EXPECT_EQ(sync.Params.Value(QStringLiteral("Database")), QStringLiteral("hq:/data/sync.fdb"));
    EXPECT_EQ(sync.Params.Value(QStringLiteral("User_Name")), QStringLiteral("OPER"));
    EXPECT_EQ(sync.Params.Value(QStringLiteral("Password")), QStringLiteral("x"));
    EXPECT_EQ(corp.Params.Value(QStringLiteral("Database")),
              QStringLiteral("LOCALHOST:C:\\VEXACORP\\VUDOdav.FDB"));
    EXPECT_EQ(corp.Params.Value(QStringLiteral("User_Name")), QStringLiteral("SYSDBA"));
    EXPECT_EQ(corp.Params.Value(QStringLiteral("Password")), QStringLiteral("PLUMTIGER"));

    TSQLConnection branch; // Dunmar.INI missing: every key takes its default
    ApplyDatabaseSection(branch, TIniFile(DunmarIniPath()), FilialCorp);
    EXPECT_EQ(branch.Params.Value(QStringLiteral("Database")),
              QStringLiteral("LOCALHOST:c:\\vudodav\\vudodav.fdb"));
    EXPECT_EQ(branch.Params.Value(QStringLiteral("Password")), QStringLiteral("plumtiger"));

    EXPECT_EQ(VEXASyncMissingMessage(), QStringLiteral("ARQUIVO ") + dir.Path() +
                                            QStringLiteral("VEXASync.INI não localizado!"));
    EXPECT_EQ(DunmarMissingMessage(), QStringLiteral("Arquivo de confirguração ") + dir.Path() +
                                          QStringLiteral("Dunmar.INI não encontrado"));
}

// The bounds of [ServicoMatriz]: a missing, unreadable or non-positive value takes the default,
// so no setting turns a bound off; a call's bound stays above the lock wait; a branch server's
// connection keeps no bound.
TEST(Configuracao, BoundsOfTheHeadquartersPrograms) {
    ScopedProgramDir dir;
    const struct {
        const char* valor; // of every key; null: no such key
        int banco, filial, silencio;
        int chamada; // the call bound the connection gets
    } casos[] = {
        {nullptr, 45, 600, 60, 45},
        {"7", 7, 7, 7, 12}, // raised above the lock wait of 10 s
        {"0x10", 16, 16, 16, 16},
        {"0", 45, 600, 60, 45},
        {"-3", 45, 600, 60, 45},
        {"muito", 45, 600, 60, 45},
        {"99999999", 2147483, 2147483, 2147483, 2147483},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor ? c.valor : "missing");
        const QByteArray valor(c.valor ? c.valor : "");
        dir.WriteFile(VEXASyncIni, c.valor ? "[ServicoMatriz]\nEsperaBancoSegundos=" + valor +
                                                 "\nEsperaFilialSegundos=" + valor +
                                                 "\nEsperaSilencioFilialSegundos=" + valor + "\n"
                                           : QByteArray("[ServicoMatriz]\nHabilitarLog=1\n"));
        const TIniFile ini(VEXASyncIniPath());
        EXPECT_EQ(EsperaBancoSegundos(ini), c.banco);
        EXPECT_EQ(EsperaFilialSegundos(ini), c.filial);
        EXPECT_EQ(EsperaSilencioFilialSegundos(ini), c.silencio);
        TSQLConnection sync;
        ApplyCallTimeout(sync, ini);
        EXPECT_EQ(sync.CallTimeout, c.chamada);
        EXPECT_EQ(sync.LockTimeout, 10);
    }
    EXPECT_EQ(TSQLConnection().CallTimeout, 0);
}

// Enciphered passwords hold any unit 0..255 (NUL and 0x80..0x9F too) and must come back from
// a UTF8 VARCHAR column exactly as stored.
TEST(Criptograph, EncipheredTextsSurviveAUtf8VarcharColumn) {
    TestDatabase db;
    db.RunScript(QStringLiteral(
        "create table CADUSU (ID integer not null primary key, SENHA varchar(30));"));
    auto c = db.Connect();
    QString special =
        QString(QChar(0)) + QChar(0x80) + QChar(0x9F) + QChar(0x81) + QStringLiteral("a ");
    QStringList cipherTexts;
    for (QString plain :
         {QStringLiteral("masterkey"), QStringLiteral("senha ")}) // trailing blank kept
        cipherTexts << TCriptograph::Encrypt(plain, 4802);
    cipherTexts << special;
    // A plain text whose encipherment holds a NUL: pick the unit that makes the first one zero.
    cipherTexts << TCriptograph::Encrypt(QString(QChar(0x12)) + QStringLiteral("xyz"), 4802);
    ASSERT_EQ(cipherTexts.last()[0].unicode(), 0);
    for (int i = 0; i < cipherTexts.size(); ++i)
        c->Execute(QStringLiteral("insert into CADUSU values (?, ?)"),
                   TParams{{QString(), i}, {QString(), cipherTexts[i]}});
    auto rows = c->Execute(QStringLiteral("select SENHA from CADUSU order by ID")).Rows;
    ASSERT_EQ(rows.size(), cipherTexts.size());
    for (int i = 0; i < cipherTexts.size(); ++i) {
        EXPECT_EQ(rows[i][0].ToString(), cipherTexts[i]) << i;
        EXPECT_EQ(TCriptograph::Decrypt(rows[i][0].ToString(), 4802),
                  TCriptograph::Decrypt(cipherTexts[i], 4802));
    }
    // Looked up by its enciphered value, as the branch login does.
    auto hit = c->Execute(QStringLiteral("select ID from CADUSU where SENHA = :s"),
                          TParams{{"s", cipherTexts[3]}});
    ASSERT_EQ(hit.Rows.size(), 1);
    EXPECT_EQ(hit.Rows[0][0].ToInt(), 3);
}
