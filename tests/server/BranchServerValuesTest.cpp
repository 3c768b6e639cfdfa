// A real branch server (Tessly) given values and messages a headquarters never sends: numbers of
// any length for decimal columns, calls whose reply would pass the message limit, repeated names
// and marks out of range. Each is stored exactly or refused with a message, and the server goes
// on serving.
#include "BranchFixture.h"
#include "BranchServer.h"
#include "platform/remote/RemoteTestSupport.h"

#include <gtest/gtest.h>

using namespace branchtest;

namespace {

// One decimal column of each scale and storage at its extremes.
const char* const ValoresTable =
    "create table VALORES (ID integer not null primary key, N15_2 numeric(15,2), "
    "N15_4 numeric(15,4), N18_0 numeric(18,0), N18_18 numeric(18,18), N4_2 numeric(4,2), "
    "N9_2 numeric(9,2))";

QString TooMany(const char* shown, const char* column) {
    return QStringLiteral("%1 tem algarismos significativos demais para o campo '%2'")
        .arg(QLatin1String(shown), QLatin1String(column));
}
QString OutOfRange(const QString& shown, const char* column) {
    return QStringLiteral("%1 está fora do intervalo do campo '%2'")
        .arg(shown, QLatin1String(column));
}

// A raw connection to the server, logged in as the branch's operator.
struct RawSession : remotetest::RawClient {
    explicit RawSession(int port) : RawClient(port) {
        SendRequest(QStringLiteral("connect"),
                    TJSONValue{{"DSLogin", "OPER"}, {"DSPassword", "segredo"}});
        const auto reply = Reply();
        EXPECT_TRUE(reply && reply->contains("result")) << "login refused";
    }
    int Code() {
        const auto reply = Reply();
        return reply && reply->contains("error") ? (*reply)["error"]["code"].get<int>() : 0;
    }
};

} // namespace

// As the headquarters sends them (JSON numbers) and as text: every value is the one Firebird
// stores for "cast('<value>' as numeric(p, s))", or a refusal naming the column.
TEST(BranchServerValues, DecimalsOfAnyLengthAreStoredRoundedOrRefusedNamingTheColumn) {
    Branch b;
    b.sql->ExecuteDirect(QString::fromLatin1(ValoresTable));
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("VALORES"), QStringLiteral("ID"), QString());

    const QByteArray zeros70(70, '0'), nines(100000, '9');
    struct Case {
        const char* column;
        QByteArray value;    // JSON text of the value
        QString stored = {}; // what the column holds afterwards; empty: refused
        QString message = {};
    };
    const Case cases[] = {
        // long fractions
        {"N15_2", "0." + zeros70, "0"},
        {"N15_2", "\"0." + zeros70 + "\"", "0"},
        {"N15_4", "-0." + QByteArray(62, '0'), "0"},
        {"N15_2", "0.000000000000000000001", "0"},
        {"N15_2", "-0.000000000000000000001", "0"},
        {"N15_2", "\"-0.000000000000000000001\"", "0"},
        {"N15_2", "0.005", "0.01"},
        {"N15_2", "-0.005", "-0.01"},
        {"N15_2", "0.0049999999999999999", "0"},
        {"N15_2", "0.1234567890123456789", "0.12"},
        {"N15_2",
         "1234.5678901234567890123456789",
         {},
         TooMany("1234.5678901234567890123456789", "N15_2")},
        {"N15_2", "\"1234.50000000000000000000000000\"", "1234.5"},
        // many integer digits, signs and the extremes of each scale and storage
        {"N15_2", "92233720368547758.07", "92233720368547758.07"},
        {"N15_2", "-92233720368547758.08", "-92233720368547758.08"},
        {"N15_2", "92233720368547758.08", {}, OutOfRange("92233720368547758.08", "N15_2")},
        {"N15_2", "-92233720368547758.085", {}, OutOfRange("-92233720368547758.085", "N15_2")},
        {"N15_2", nines, {}, OutOfRange(QString(60, '9') + "...", "N15_2")},
        {"N15_4", "922337203685477.5807", "922337203685477.5807"},
        {"N15_4", "-922337203685477.5808", "-922337203685477.5808"},
        {"N15_4", "922337203685477.5808", {}, OutOfRange("922337203685477.5808", "N15_4")},
        {"N18_0", "-9223372036854775808", "-9223372036854775808"},
        {"N18_0", "9223372036854775808", {}, OutOfRange("9223372036854775808", "N18_0")},
        {"N18_0", "18446744073709551615", {}, OutOfRange("18446744073709551615", "N18_0")},
        {"N18_0", "12.5", "13"},
        {"N18_18", "0.999999999999999999", "0.999999999999999999"},
        {"N18_18", "-9.223372036854775808", "-9.223372036854775808"},
        {"N18_18", "9.223372036854775808", {}, OutOfRange("9.223372036854775808", "N18_18")},
        {"N4_2", "327.67", "327.67"},
        {"N4_2", "-327.68", "-327.68"},
        {"N4_2", "327.68", {}, OutOfRange("327.68", "N4_2")},
        {"N4_2", "\"327.675\"", {}, OutOfRange("327.675", "N4_2")},
        {"N9_2", "21474836.47", "21474836.47"},
        {"N9_2", "-21474836.49", {}, OutOfRange("-21474836.49", "N9_2")},
        // exponents
        {"N15_2", "-9223372036854775808e-3", "-9223372036854775.81"},
        {"N18_0", "\"-9223372036854775808e-3\"", "-9223372036854776"},
        {"N15_2", "1E3", "1000"},
        {"N15_2", "1e400", {}, OutOfRange("1e400", "N15_2")},
        {"N15_2", "-1.5e-400", "0"},
        {"N18_18", "5e-19", "0.000000000000000001"},
        {"N18_18", "4.9e-19", "0"},
        // not a number
        {"N15_2", "\"doze\"", {}, "'doze' não é um valor decimal válido para o campo 'N15_2'"},
        {"N15_2", "\"1,5\"", {}, "'1,5' não é um valor decimal válido para o campo 'N15_2'"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(c.column, c.value.left(60)).toStdString());
        ++id;
        const QByteArray record =
            QStringLiteral(R"({"ID":"%1","%2":)").arg(id).arg(c.column).toUtf8() + c.value + "}";
        const QString error = s.SincronizarError(JsonParse(record));
        const auto rows =
            b.Query(QStringLiteral("select %1 from VALORES where ID = %2").arg(c.column).arg(id))
                .Rows;
        if (c.stored.isEmpty()) {
            EXPECT_EQ(error, c.message);
            EXPECT_TRUE(rows.isEmpty());
        } else {
            EXPECT_EQ(error, QStringLiteral("<no error>"));
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0][0].ToString(), c.stored);
        }
    }
    EXPECT_EQ(s.Call(QStringLiteral("EChoString"), {Echo}), Echo); // the same session serves on
    EXPECT_EQ(server.Process().state(), QProcess::Running);
}

// A small request whose reply would be far larger: a reply past the message limit is refused
// before it is built; one just under it is sent whole, in memory a few times its size.
TEST(BranchServerValues, RepliesPastTheMessageLimitAreRefusedBeforeTheyAreBuilt) {
    Branch b;
    BranchServerProcess server(b.db);
    Session s(server.Port());
    const QString as(32000, 'a');
    const QString refused =
        QStringLiteral("Substituir: o resultado passa do limite de 67107840 bytes de uma mensagem");
    try {
        s.Call(QStringLiteral("Substituir"), {QString(), QString(1100, QChar(0xE9)), as});
        ADD_FAILURE() << "a reply of 70 MB was sent";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, refused);
    }
    EXPECT_EQ(s.Call(QStringLiteral("EChoString"), {Echo}), Echo);

    const qint64 before = server.StatusKb("VmHWM");
    const QString reply =
        s.Call(QStringLiteral("Substituir"), {QString(), QString(1000, QChar(0xE9)), as});
    EXPECT_EQ(reply.size(), 32000 + 32000 * 1000 + 2); // 64,032,006 bytes in UTF-8
    const qint64 peak = server.StatusKb("VmHWM");
    std::printf("Substituir of a 64 MB reply: peak resident size %lld kB more than before\n",
                peak - before);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(peak - before, 3 * 64 * 1024) << "kB for one reply of 64 MB";
#endif
}

TEST(BranchServerValues, OddInputIsRefusedWithAMessageThatNamesIt) {
    Branch b;
    b.sql->ExecuteDirect(QStringLiteral(
        "create table CODIGOS (COD varchar(10) not null primary key, NOME varchar(20))"));
    b.sql->ExecuteDirect(QStringLiteral("create generator GEN_CODIGOS"));
    BranchServerProcess server(b.db);
    Session s(server.Port());

    // No table named.
    s.Target(QString(), QStringLiteral("CLICOD"), QString());
    EXPECT_EQ(s.SincronizarError(Cliente(1, "Ana")), QStringLiteral("Informe o nome da tabela"));

    // A text key with a generator: its highest value is no generator value.
    s.Target(QStringLiteral("CODIGOS"), QStringLiteral("COD"), QStringLiteral("GEN_CODIGOS"));
    EXPECT_EQ(s.SincronizarError(TJSONValue{{"COD", "12"}, {"NOME", "digitos"}}),
              QStringLiteral("<no error>"));
    EXPECT_EQ(Generator(b, "GEN_CODIGOS"), 12);
    EXPECT_EQ(s.SincronizarError(TJSONValue{{"COD", "abc"}, {"NOME", "letras"}}),
              QStringLiteral("O gerador GEN_CODIGOS não pode ser ajustado: o maior valor da "
                             "chave COD da tabela CODIGOS ('abc') não é um número inteiro"));
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CODIGOS")).Rows[0][0].ToInt(), 1);
    EXPECT_EQ(Generator(b, "GEN_CODIGOS"), 12);

    // A name repeated in a message or in the login properties, and marks out of range.
    RawSession raw(server.Port());
    raw.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"TTabelaGenerica.setTableName",)"
                  R"("params":["CADUSU"],"method":"TTabelaGenerica.EChoString"})");
    EXPECT_EQ(raw.Code(), -32600);
    raw.SendRequest(QStringLiteral("TTabelaGenerica.getTableName"), TJSONValue::array(), 2);
    EXPECT_EQ(raw.Reply().value_or(nullptr)["result"], ""); // nothing ran
    for (const char* after : {"18446744073709551615", "-1", "9223372036854775808"}) {
        raw.SendRequest(QStringLiteral("TTabelaGenerica.Sincronizar"), {{{"X", "1"}}}, 3);
        EXPECT_EQ(raw.Code(), -32000) << after;
        raw.SendFrame(QByteArray(R"({"jsonrpc":"2.0","id":4,"method":)"
                                 R"("TTabelaGenerica.setTableName","params":["CADUSU"],)"
                                 R"("after":)") +
                      after + "}");
        EXPECT_EQ(raw.Code(), -32600) << after;
    }
    raw.SendRequest(QStringLiteral("TTabelaGenerica.getTableName"), TJSONValue::array(), 5);
    EXPECT_EQ(raw.Reply().value_or(nullptr)["result"], "");

    remotetest::RawClient twice(server.Port());
    twice.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"connect","params":)"
                    R"({"DSLogin":"OPER","DSPassword":"errada","DSPassword":"segredo"}})");
    const auto refused = twice.Reply();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["error"]["code"], -32602);
    EXPECT_EQ((*refused)["error"]["message"],
              "A propriedade de conexão DSPassword aparece mais de uma vez");
    EXPECT_TRUE(twice.ClosedByServer());
}

// Text passes exactly: a leading U+FEFF is kept in values and keys (of the master and of its
// child rows), and a message that is not UTF-8 is refused before anything is written. Not a
// number and the infinities are refused in every floating-point column, naming it.
TEST(BranchServerValues, TextPassesExactlyAndNumbersFirebirdRefusesAreRefused) {
    Branch b;
    b.sql->ExecuteDirect(QStringLiteral(
        "create table TEXTOS (COD varchar(20) not null primary key, NOME varchar(40), "
        "D double precision, F float)"));
    b.sql->ExecuteDirect(QStringLiteral("create table TEXTOS_FILHO (FCOD varchar(20) not null "
                                        "primary key, COD varchar(20), NOME varchar(40))"));
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("TEXTOS"), QStringLiteral("COD"), QString());
    auto withChild = [](const QString& cod, const QString& nome, const QString& filho) {
        TJSONValue r{{"COD", cod}, {"NOME", nome}};
        r["TEXTOS_FILHO"] = {{"FK_FIELDNAME", "COD"},
                             {"PK_FIELDNAME", "FCOD"},
                             {"DATA", {{{"FCOD", QStringLiteral("\uFEFFX")}, {"NOME", filho}}}}};
        return r;
    };
    const QString bomA = QStringLiteral("\uFEFFA");
    EXPECT_EQ(s.SincronizarError(withChild(bomA, QStringLiteral("\uFEFFabc"), "um")),
              QStringLiteral("<no error>"));
    EXPECT_EQ(s.SincronizarError({{"COD", "A"}, {"NOME", QStringLiteral("\uFEFF")}}),
              QStringLiteral("<no error>"));
    // The child row whose key begins with U+FEFF is found and edited, not added again.
    EXPECT_EQ(s.SincronizarError(withChild(bomA, QStringLiteral("\uFEFFabc"), "dois")),
              QStringLiteral("<no error>"));
    const auto rows = b.Query(QStringLiteral("select COD, octet_length(COD), NOME, "
                                             "octet_length(NOME) from TEXTOS order by 2"))
                          .Rows;
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].ToString(), "A");
    EXPECT_EQ(rows[0][2].ToString(), QStringLiteral("\uFEFF"));
    EXPECT_EQ(rows[0][3].ToInt(), 3);
    EXPECT_EQ(rows[1][0].ToString(), bomA);
    EXPECT_EQ(rows[1][1].ToInt(), 4);
    EXPECT_EQ(rows[1][2].ToString(), QStringLiteral("\uFEFFabc"));
    EXPECT_EQ(rows[1][3].ToInt(), 6);
    const auto children =
        b.Query(QStringLiteral("select octet_length(FCOD), octet_length(COD), NOME from "
                               "TEXTOS_FILHO"))
            .Rows;
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0][0].ToInt(), 4);
    EXPECT_EQ(children[0][1].ToInt(), 4);
    EXPECT_EQ(children[0][2].ToString(), "dois");

    // Not UTF-8: refused as such, in a value or in a name, and nothing written.
    RawSession raw(server.Port());
    for (const QByteArray& record :
         {QByteArray("{\"COD\":\"B\",\"NOME\":\"a\xff\xc3z\"}"),
          QByteArray("{\"COD\":\"B\",\"NO\xc3ME\":\"z\"}"),
          QByteArray("{\"COD\":\"B\xed\xa0\x80\"}")}) {
        raw.SendFrame(R"({"jsonrpc":"2.0","id":1,"method":"TTabelaGenerica.Sincronizar",)"
                      R"("params":[)" +
                      record + "]}");
        const auto reply = raw.Reply();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)["error"]["code"], -32700);
        EXPECT_EQ((*reply)["error"]["message"], "Mensagem recusada: o texto não é UTF-8 válido");
    }

    struct Case {
        const char* column;
        QByteArray value; // JSON text
        QString message;
    };
    auto notAFloat = [](const char* shown, const char* column) {
        return QStringLiteral("'%1' não é um valor de ponto flutuante válido para o campo '%2'")
            .arg(QLatin1String(shown), QLatin1String(column));
    };
    const Case cases[] = {
        {"D", "\"NaN\"", notAFloat("NaN", "D")},
        {"F", "\"nan\"", notAFloat("nan", "F")},
        {"D", "\"inf\"", notAFloat("inf", "D")},
        {"F", "\"-inf\"", notAFloat("-inf", "F")},
        {"D", "\"Infinity\"", notAFloat("Infinity", "D")},
        {"D", "1e400", notAFloat("1e400", "D")},
        {"F", "-1e400", notAFloat("-1e400", "F")},
        {"F", "1e39", OutOfRange("1e39", "F")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(c.column, c.value).toStdString());
        const QByteArray record =
            QStringLiteral(R"({"COD":"N","%1":)").arg(c.column).toUtf8() + c.value + "}";
        EXPECT_EQ(s.SincronizarError(JsonParse(record)), c.message);
    }
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from TEXTOS")).Rows[0][0].ToInt(), 2);
    EXPECT_EQ(s.SincronizarError(TJSONValue{{"COD", "N"}, {"D", 1.5}, {"F", "-2.5"}}),
              QStringLiteral("<no error>"));
}
