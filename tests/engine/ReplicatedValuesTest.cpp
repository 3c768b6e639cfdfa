// End to end: every column type a replicated table may have reaches the branches unchanged,
// compared value for value and byte for byte, through both engine steps and real branch
// servers.
#include "EngineFixture.h"
#include "uEnviarDados.h"
#include "uSelecionarDados.h"

#include <array>
#include <gtest/gtest.h>
#include <limits>

namespace {

TDecimal Dec(const char* text) {
    return *TDecimal::Parse(QString::fromLatin1(text));
}
TTimeStamp Ts(const char* text) {
    return *TTimeStamp::Parse(QString::fromLatin1(text));
}
TTime Hora(const char* text) {
    return *TTime::Parse(QString::fromLatin1(text));
}
QDate Data(const char* text) {
    return *ParseDate(QString::fromLatin1(text));
}

const Variant N = Variant::Null();

QByteArray TodosOsBytes() {
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b;
}
// 1 MiB of every byte value in a scattered order.
QByteArray UmMega() {
    QByteArray b(1 << 20, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 167 + i / 256) & 0xFF);
    return b;
}
// The first integer a double cannot hold; keys start there (negative ones for child rows).
constexpr qint64 Big = (qint64(1) << 53) + 1;

const QString Especial =
    QStringLiteral("O'Brien diz \"olá\" em C:\\pasta\\novo\r\nlinha 2\tTAB; ação, Ü, 日本, 😀 e 𝄞");
const QString Longo = QStringLiteral("Linha de observação com acentuação e 😀\r\n").repeated(3000);

// Master table columns after the key ID, with their values in its three rows (keys Big to
// Big + 2) when inserted and after the update (the second row then loses every value, the
// third gains them).
struct Coluna {
    const char* nome;
    const char* tipo;
    std::array<Variant, 3> inserido, alterado;
};

const QList<Coluna>& Colunas() {
    static const QList<Coluna> colunas = {
        {"C_SMALLINT", "smallint", {-32768, 32767, N}, {0, N, -1}},
        {"C_INTEGER", "integer", {2147483647, qint64(-2147483648LL), N}, {7, N, 0}},
        {"C_BIGINT",
         "bigint",
         {Big, std::numeric_limits<qint64>::min(), N},
         {-Big, N, std::numeric_limits<qint64>::max()}},
        // Exact decimals arrive with all their digits, up to the extremes of their storage.
        {"C_NUMERIC",
         "numeric(18,4)",
         {Dec("-1234.5678"), Dec("12345678901234.5678"), N},
         {Dec("0.0001"), N, Dec("-922337203685477.5808")}},
        {"C_N18_0",
         "numeric(18,0)",
         {Dec("999999999999999999"), Dec("-999999999999999999"), N},
         {Dec("9223372036854775807"), N, Dec("-1")}},
        {"C_N18_18",
         "numeric(18,18)",
         {Dec("0.999999999999999999"), Dec("-0.999999999999999999"), N},
         {Dec("0.000000000000000001"), N, Dec("-9.223372036854775808")}},
        {"C_DECIMAL",
         "decimal(18,2)",
         {Dec("1000000000000000"), Dec("-0.01"), N},
         {Dec("1234567890123456.78"), N, Dec("0.5")}},
        {"C_TAXA",
         "numeric(15,6)",
         {Dec("0.000012"), Dec("-0.000001"), N},
         {Dec("999999999.999999"), N, Dec("1")}},
        // Floating-point values travel with every digit that reading them back needs.
        {"C_DOUBLE", "double precision", {0.1 + 0.2, 1.5e300, N}, {1.0 / 3, N, -2.5e-300}},
        {"C_DOUBLE_LIMITE",
         "double precision",
         {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), N},
         {std::numeric_limits<double>::min(), N, std::numeric_limits<double>::denorm_min()}},
        {"C_FLOAT", "float", {0.1, -1234.5, N}, {1e30, N, 3.25}},
        {"C_FLOAT_LIMITE",
         "float",
         {double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::min()), N},
         {double(std::numeric_limits<float>::lowest()), N,
          double(std::numeric_limits<float>::denorm_min())}},
        {"C_CHAR", "char(5)", {"ab", QStringLiteral("çã😀"), N}, {"", N, "abcde"}},
        {"C_VARCHAR",
         "varchar(200)",
         {Especial, "", N},
         {QStringLiteral("  espaços nas pontas  "), N, "x"}},
        {"C_DATE",
         "date",
         {Data("2024-02-29"), Data("0001-01-01"), N},
         {Data("9999-12-31"), N, Data("1899-12-30")}},
        {"C_TIME",
         "time",
         {Hora("23:59:59.9999"), Hora("00:00:00"), N},
         {Hora("12:00:00.0001"), N, Hora("08:30:15.5")}},
        {"C_TIMESTAMP",
         "timestamp",
         {Ts("2024-02-29 23:59:59.9999"), Ts("0001-01-01 00:00:00.0001"), N},
         {Ts("9999-12-31 23:59:59.9999"), N, Ts("2000-01-01 00:00:00")}},
        {"C_MEMO", "blob sub_type text", {Longo, "", N}, {QStringLiteral("curto 😀"), N, "x"}},
        {"C_BOOLEAN", "boolean", {true, false, N}, {false, N, true}},
        // Bytes travel as one character per byte.
        {"C_UUID",
         "char(16) character set octets",
         {QByteArray::fromHex("00ff10c3a9807f2b9d0e5a6b7c8d9eaf"), QByteArray(16, '\x80'), N},
         {QByteArray(16, '\0'), N, QByteArray::fromHex("c3a9c3a9c3a9c3a9c3a9c3a9c3a9c3a9")}},
        // A binary blob travels one character per byte, every byte unchanged.
        {"C_BINARIO",
         "blob sub_type binary",
         {TodosOsBytes(), QByteArray(), N},
         {QByteArray::fromHex("00ff80c3a94142"), N, UmMega()}},
    };
    return colunas;
}

// Creates the tables; at the headquarters also the triggers that queue a changed row (a child
// row queues its master).
QString Esquema(bool matriz) {
    QStringList definicoes{QStringLiteral("ID bigint not null primary key")};
    QStringList mudou{QStringLiteral("new.ID is distinct from old.ID")};
    for (const Coluna& c : Colunas()) {
        definicoes << QStringLiteral("%1 %2").arg(QLatin1String(c.nome), QLatin1String(c.tipo));
        mudou << QStringLiteral("new.%1 is distinct from old.%1").arg(QLatin1String(c.nome));
    }
    QString sql = QStringLiteral("create table TIPOS (%1, VREG integer default 0);\n"
                                 "create table TIPOS_ITEM (ITEMID bigint not null primary key, "
                                 "ID bigint not null references TIPOS (ID), C_VALOR numeric(18,4), "
                                 "C_TEXTO varchar(60), C_QUANDO timestamp, C_FATOR float, "
                                 "C_ATIVO boolean, C_COD char(3), C_OBS blob sub_type text);\n"
                                 "create generator GEN_TIPOS;\n"
                                 "create generator GEN_TIPOS_ITEM;\n")
                      .arg(definicoes.join(QStringLiteral(", ")));
    if (matriz)
        sql += QStringLiteral(
                   "set term ^ ;\n"
                   "create trigger TIPOS_VREG for TIPOS before insert or update as begin\n"
                   "  if (inserting) then new.VREG = coalesce(new.VREG, 0) + 1;\n"
                   "  else if (%1) then new.VREG = coalesce(old.VREG, 0) + 1;\n"
                   "end^\n"
                   "create trigger TIPOS_ITEM_MESTRE for TIPOS_ITEM after insert or update or "
                   "delete as begin\n"
                   "  if (not inserting) then update TIPOS set VREG = VREG + 1 where ID = old.ID;\n"
                   "  if (not deleting) then update TIPOS set VREG = VREG + 1 where ID = new.ID;\n"
                   "end^\n"
                   "set term ; ^\n")
                   .arg(mudou.join(QStringLiteral(" or ")));
    return sql;
}

// Writes the three rows of the master table at the headquarters, inserted or updated.
void Grava(TSQLConnection& c, bool alterar) {
    QStringList nomes;
    for (const Coluna& coluna : Colunas())
        nomes << QLatin1String(coluna.nome);
    const QString sql = alterar ? QStringLiteral("update TIPOS set %1 = ? where ID = ?")
                                      .arg(nomes.join(QStringLiteral(" = ?, ")))
                                : QStringLiteral("insert into TIPOS (%1, ID) values (%2?)")
                                      .arg(nomes.join(QStringLiteral(", ")),
                                           QStringLiteral("?, ").repeated(nomes.size()));
    for (int linha = 0; linha < 3; ++linha) {
        TParams params;
        for (const Coluna& coluna : Colunas())
            params.Add(QString(), (alterar ? coluna.alterado : coluna.inserido)[linha]);
        params.Add(QString(), Big + linha);
        c.Execute(sql, params);
    }
}

// Child rows, inserted or updated: ITEMID, ID, C_VALOR, C_TEXTO, C_QUANDO, C_FATOR, C_ATIVO,
// C_COD, C_OBS.
void GravaItens(TSQLConnection& c, const QList<std::array<Variant, 9>>& itens) {
    for (const auto& item : itens) {
        TParams params;
        for (const Variant& v : item)
            params.Add(QString(), v);
        c.Execute(QStringLiteral("update or insert into TIPOS_ITEM (ITEMID, ID, C_VALOR, C_TEXTO, "
                                 "C_QUANDO, C_FATOR, C_ATIVO, C_COD, C_OBS) values (?, ?, ?, ?, "
                                 "?, ?, ?, ?, ?) matching (ITEMID)"),
                  params);
    }
}

// Every column of every row at a branch equals the headquarters' row.
void ComparaComMatriz(const TestDatabase& corp, const TestDatabase& filial, const QString& tabela) {
    const QString sql = QStringLiteral("select * from %1 order by 1").arg(tabela);
    const TSQLResult matriz = corp.Connect()->Execute(sql);
    const TSQLResult copia = filial.Connect()->Execute(sql);
    ASSERT_EQ(copia.Rows.size(), matriz.Rows.size()) << tabela.toStdString();
    for (int r = 0; r < matriz.Rows.size(); ++r)
        for (int i = 0; i < matriz.Fields.size(); ++i) {
            const QString nome = matriz.Fields[i].Name;
            if (nome == QLatin1String("VREG"))
                continue;
            const QString onde = matriz.Rows[r][0].ToString() + '.' + nome;
            const Variant& esperado = matriz.Rows[r][i];
            const auto j = std::find_if(copia.Fields.begin(), copia.Fields.end(),
                                        [&](const TFieldMeta& f) { return f.Name == nome; });
            ASSERT_NE(j, copia.Fields.end()) << onde.toStdString();
            EXPECT_EQ(copia.Rows[r][int(j - copia.Fields.begin())], esperado)
                << tabela.toStdString() << ' ' << onde.toStdString();
        }
}

} // namespace

TEST_F(EngineTest, EveryColumnTypeArrivesUnchanged) {
    corp.RunScript(Esquema(true));
    for (Filial* f : {&filial1, &filial2}) {
        f->db.RunScript(Esquema(false));
        // Below the negative child keys, so the apply raises it to the highest of them.
        f->db.Connect()->ExecuteDirect(QStringLiteral("set generator GEN_TIPOS_ITEM to ") +
                                       QString::number(-Big - 100));
    }
    sync.RunScript(QStringLiteral(
        "insert into DICIONARIO values ('TIPOS', 'ID', 'GEN_TIPOS', 2, 'S', 'N');\n"
        "insert into DICIONARIO_TABELAS_FILHAS values ('TIPOS', 'TIPOS_ITEM', 'ID', 'ITEMID', "
        "'GEN_TIPOS_ITEM');\n"));

    auto c = corp.Connect();
    Grava(*c, false);
    GravaItens(*c,
               {{-Big, Big, Dec("-0.0001"), Especial.left(60), Ts("2024-01-31 10:00:00.0001"), 0.1,
                 true, "x", Longo},
                {-Big - 1, Big, N, N, N, N, N, N, N},
                {-Big - 2, Big + 1, Dec("99.99"), "", N, -0.5, false, QStringLiteral("çã"), ""}});

    auto replica = [&] {
        SelecionarDados();
        EnviarDados();
        EXPECT_EQ(Count(sync, "select count(*) from ENVIO where FILCOD in (1, 2)"), 0)
            << Value(sync, "select first 1 LOGMSG from LOGERROS").ToString().toStdString();
        for (Filial* f : {&filial1, &filial2}) {
            ComparaComMatriz(corp, f->db, QStringLiteral("TIPOS"));
            ComparaComMatriz(corp, f->db, QStringLiteral("TIPOS_ITEM"));
        }
    };
    replica();

    // Other values, values to null and null to values; child rows changed through the values
    // they had (their updates find the row by every column), removed and added.
    Grava(*c, true);
    GravaItens(
        *c, {{-Big, Big, Dec("0"), "outro", Ts("2024-02-01 00:00:00"), 1e-10, false, "abc", "novo"},
             {-Big - 1, Big, Dec("1.5"), QStringLiteral("ç"), Ts("2024-03-01 12:00:00.5"), 3.0,
              true, "", ""},
             {-Big - 3, Big + 2, N, "novo", N, N, N, N, N}});
    c->ExecuteDirect(QStringLiteral("delete from TIPOS_ITEM where ITEMID = ") +
                     QString::number(-Big - 2));
    replica();

    for (Filial* f : {&filial1, &filial2}) {
        EXPECT_EQ(Value(f->db, "select gen_id(GEN_TIPOS, 0) from rdb$database").ToInt64(), Big + 2);
        EXPECT_EQ(Value(f->db, "select gen_id(GEN_TIPOS_ITEM, 0) from rdb$database").ToInt64(),
                  -Big);
    }
}
