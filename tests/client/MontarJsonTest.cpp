/*
 * Tests MontarJsonRegistro, which reads one row by a key field and value and returns it as JSON,
 * with each child table declared in DICIONARIO_TABELAS_FILHAS nested under the child's name. The
 * fixture fills the corporate database with customers, contacts and an address. It fills the sync
 * database with the child dictionary and the EXCEPTIONFIELD exclusions. Each test then checks the
 * JSON text, the line appended to LOG.TXT, the result with a kept dictionary, and the errors
 * raised for a missing row or a refused name.
 */
#include "ClientFixture.h"
#include "uFuncoes.h"

#include <QFile>

namespace {
// Reads the whole log in the program directory. A missing or unopenable file gives an empty array,
// which the missing-row test relies on to see that nothing was logged.
QByteArray Log(const ScopedProgramDir& dir) {
    QFile f(dir.Path() + "LOG.TXT");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class MontarJsonTest : public HeadquartersTest {
protected:
    MontarJsonTest() {
        // The quoted mixed-case "Vreg" column of CLIENTE_ENDERECO never appears in the expected
        // JSON, whose address ends at CENRUA. Address 1 belongs to customer 42 but points at
        // contact 7, which belongs to customer 1.
        corp.RunScript(
            "create table CLIENTE_ENDERECO (CENCOD integer not null primary key, CCOCOD integer, "
            "CLICOD integer, CENRUA varchar(60), \"Vreg\" integer default 5);\n"
            "insert into CLIENTE (CLICOD, CLINOME, CLILIMITE, CLICADASTRO, CLINASCIMENTO, CLIOBS) "
            "values (1, 'ANA', 12.5, '2023-11-09 14:05:03', '1980-02-29', 'nota');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (42, 'BIA');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME, CCOFONE, CCOVALOR) values (7, "
            "1, 'X', '123', 1.5);\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (8, 1, 'Y');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (9, 42, 'Z');\n"
            "insert into CLIENTE_ENDERECO (CENCOD, CCOCOD, CLICOD) values (1, 7, 42);\n");
        // Each dictionary row gives the master, the child, the foreign key field, the child key
        // field and the generator. Each EXCEPTIONFIELD row pairs a table with a field to leave out
        // of that table's JSON.
        sync.RunScript(
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', "
            "'CLICOD', 'CCOCOD', 'GEN_CLIENTE_CONTATO');\n"
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_ENDERECO', "
            "'CLICOD', 'CENCOD', null);\n"
            // A child listed as a master: still no grandchildren.
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE_CONTATO', "
            "'CLIENTE_ENDERECO', 'CCOCOD', 'CENCOD', null);\n"
            // Lower-case field name; a table name in another case matches nothing; a master's
            // exclusion does not reach the child.
            "insert into EXCEPTIONFIELD values ('CLIENTE', 'cliobs');\n"
            "insert into EXCEPTIONFIELD values ('cliente', 'CLIFANTASIA');\n"
            "insert into EXCEPTIONFIELD values ('CLIENTE', 'CCOFONE');\n"
            "insert into EXCEPTIONFIELD values ('CLIENTE_CONTATO', 'CCO');\n");
    }
};

TEST_F(MontarJsonTest, RowWithChildTables) {
    // CLIOBS is dropped by the lower-case exclusion. CLIFANTASIA stays because 'cliente' matches
    // no table, and CCOFONE stays in the contacts because the CLIENTE exclusion does not reach a
    // child. Numbers come out as JSON numbers and keys and text as strings; a null generator
    // becomes an empty string, and a child with no rows gets an empty DATA array.
    const TJSONValue json = MontarJsonRegistro("CLIENTE", "CLICOD", "1");
    const QString expected = QStringLiteral(
        R"({"CLICOD":"1","CLINOME":"ANA","CLIFANTASIA":null,"CLILIMITE":12.5,)"
        R"("CLICADASTRO":"2023-11-09 14:05:03","CLINASCIMENTO":"1980-02-29","CLIATIVO":"S",)"
        R"("CLIENTE_CONTATO":{"FK_FIELDNAME":"CLICOD","PK_FIELDNAME":"CCOCOD",)"
        R"("GENERATOR":"GEN_CLIENTE_CONTATO","DATA":[)"
        R"({"CCOCOD":"7","CLICOD":"1","CCONOME":"X","CCOFONE":"123","CCOVALOR":1.5},)"
        R"({"CCOCOD":"8","CLICOD":"1","CCONOME":"Y","CCOFONE":null,"CCOVALOR":null}]},)"
        R"("CLIENTE_ENDERECO":{"FK_FIELDNAME":"CLICOD","PK_FIELDNAME":"CENCOD",)"
        R"("GENERATOR":"","DATA":[]}})");
    EXPECT_EQ(JsonToString(json), expected);
    // The built JSON is also logged as the last line, after the " ---> " separator and ending in
    // CR LF.
    EXPECT_TRUE(Log(dir).endsWith((" ---> " + expected + "\r\n").toUtf8()));

    // A child without rows of its own gets none of its declared children either.
    const TJSONValue outro = MontarJsonRegistro("CLIENTE", "CLICOD", "42");
    EXPECT_EQ(JsonToString(outro["CLIENTE_ENDERECO"]["DATA"]),
              R"([{"CENCOD":"1","CCOCOD":"7","CLICOD":"42","CENRUA":null}])");
    // Contact 9 holds only its five columns: no CLIENTE_ENDERECO is nested inside a child row,
    // although the dictionary also lists CLIENTE_CONTATO as a master.
    EXPECT_EQ(outro["CLIENTE_CONTATO"]["DATA"][0].size(), 5u);
}

// One dictionary kept across the rows of a send gives every row, master and child tables
// alike, the JSON that reading the dictionary afresh gives.
TEST_F(MontarJsonTest, AKeptDictionaryGivesTheJsonOfAFreshRead) {
    // The same dictionary serves every call, including the repeated key 1, so whatever it keeps
    // between calls must not change the result.
    TDicionarioJson dicionario;
    for (const char* chave : {"1", "42", "1"})
        EXPECT_EQ(JsonToString(MontarJsonRegistro("CLIENTE", "CLICOD", chave, &dicionario)),
                  JsonToString(MontarJsonRegistro("CLIENTE", "CLICOD", chave)))
            << chave;
    // After serving CLIENTE rows, the kept dictionary is used with another master table and must
    // still match a fresh read.
    EXPECT_EQ(JsonToString(MontarJsonRegistro("CLIENTE_CONTATO", "CCOCOD", "7", &dicionario)),
              JsonToString(MontarJsonRegistro("CLIENTE_CONTATO", "CCOCOD", "7")));
}

TEST_F(MontarJsonTest, MissingRowAndUnsafeNames) {
    try {
        // Key 3 matches no customer, so the call throws the deletion message and writes nothing to
        // LOG.TXT.
        MontarJsonRegistro("CLIENTE", "CLICOD", "3");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Registro pode ter sido deletado!");
    }
    EXPECT_TRUE(Log(dir).isEmpty());

    // Names are checked before they reach a statement; an empty one is left to the database.
    for (const auto& [tabela, campo] :
         {std::pair{"CLIENTE where 1=1 --", "CLICOD"}, std::pair{"CLIENTE", "CLICOD = CLICOD or"}})
        EXPECT_THROW(MontarJsonRegistro(tabela, campo, "1"), Exception) << tabela << campo;
    // The name check does not refuse an empty field name, so the statement reaches the database
    // and the error comes back as EDatabaseError.
    EXPECT_THROW(MontarJsonRegistro("CLIENTE", "", "1"), EDatabaseError);
}

TEST_F(MontarJsonTest, KeyValueWithQuoteMarksSelectsItsRow) {
    // O'NEIL puts a quote inside the key value. Mishandling that quote could select 'O' (key 51)
    // instead of key 50.
    corp.RunScript("insert into CLIENTE (CLICOD, CLINOME) values (50, 'O''NEIL');\n"
                   "insert into CLIENTE (CLICOD, CLINOME) values (51, 'O');\n");
    // With the dictionary emptied no child tables are nested, so each result holds only the seven
    // CLIENTE columns left after the exclusions.
    sync.RunScript("delete from DICIONARIO_TABELAS_FILHAS;");
    for (const auto& [nome, cod] : {std::pair{"O'NEIL", "50"}, std::pair{"O", "51"}}) {
        const TJSONValue json = MontarJsonRegistro("CLIENTE", "CLINOME", nome);
        EXPECT_EQ(json["CLICOD"], cod);
        EXPECT_EQ(json.size(), 7u); // column pairs only
    }
    // The quotes in this value stay part of the literal, so it selects no row and the missing-row
    // error is raised.
    EXPECT_THROW(MontarJsonRegistro("CLIENTE", "CLINOME", "x' or '1'='1"), Exception);
}
