// The branch server as a real process (Tessly) on a real branch database.
#include "BranchServer.h"
#include "BranchFixture.h"
#include "NearMissPasswords.h"
#include "uDMContainer.h"
#include "uSincronizarSeam.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace branchtest;

// A wrong password must fail inside the Session constructor with the exact refusal text. Two
// accepted sessions then each keep their own server-side state, and each holds its own database
// attachment, which is released when that session closes.
TEST(BranchServer, LoginSessionsAndTheirConnections) {
    Branch b;
    BranchServerProcess server(b.db);
    try {
        // The constructor performs the login, so a refused login throws here and FAIL is never
        // reached; reaching FAIL means the server accepted the wrong password.
        Session bad(server.Port(), QStringLiteral("OPER"), QStringLiteral("errada"));
        FAIL() << "wrong password accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Usuário ou senha Inválidos!"));
    }
    // The count is read after the refused login and before any session opens. Every later
    // comparison subtracts the same one, so each check reduces to the change since this point: two
    // open sessions add exactly two attachments.
    const int base = b.db.AttachmentCount() - 1; // our own fixture connection
    {
        Session one(server.Port()), two(server.Port());
        // Only session one sets a table name. Session two reads an empty string afterwards, which
        // shows the value lives in the session and not in the server process.
        one.Call(QStringLiteral("setTableName"), {QStringLiteral("ENVIO")});
        EXPECT_EQ(one.Call(QStringLiteral("getTableName")), QStringLiteral("ENVIO"));
        EXPECT_EQ(two.Call(QStringLiteral("getTableName")), QString());
        EXPECT_EQ(two.Call(QStringLiteral("EChoString"), {Echo}), Echo);
        // Every "ab" in "abab" is replaced by "X". The expected text ends in CR LF because the
        // server's result carries that line break.
        EXPECT_EQ(one.Call(QStringLiteral("Substituir"), {"ab", "X", "abab"}),
                  QStringLiteral("XX\r\n"));
        EXPECT_EQ(b.db.AttachmentCount() - 1, base + 2);
        two.c.Close();
        // The server releases the closed session's attachment on its own schedule. The loop polls
        // up to 100 times at 50 ms, about 5 s, before the check below reads the count.
        for (int i = 0; i < 100 && b.db.AttachmentCount() - 1 != base + 1; ++i)
            QThread::msleep(50);
        EXPECT_EQ(b.db.AttachmentCount() - 1, base + 1); // only the closed session's went
        // Closing session two must not disturb session one, so its table name is still there.
        EXPECT_EQ(one.Call(QStringLiteral("getTableName")), QStringLiteral("ENVIO"));
    }
}

// A hundred logins, each with a different numeric password, must leave the attachment count where
// it started, whether or not the server attaches while it checks a password.
TEST(BranchServer, RefusedLoginsLeaveNoAttachment) {
    Branch b;
    BranchServerProcess server(b.db);
    const int before = b.db.AttachmentCount();
    for (int i = 0; i < 100; ++i)
        EXPECT_THROW(Session(server.Port(), QStringLiteral("OPER"), QString::number(i)), Exception);
    int after = 0;
    // `after` is assigned inside the loop condition, so it holds the last count read even when the
    // 5 s wait runs out.
    for (int i = 0; i < 100 && (after = b.db.AttachmentCount()) != before; ++i)
        QThread::msleep(50);
    EXPECT_EQ(after, before);
}

// Empty when the login was accepted, else the refusal's message.
QString LoginRefusal(int port, const QString& login, const QString& password) {
    // The session exists only to try the login and is closed when the try block ends. An Exception
    // from its constructor becomes the returned message, so an empty result means accepted.
    try {
        Session s(port, login, password);
    } catch (const Exception& e) {
        return e.Message;
    }
    return QString();
}

// For each near-miss case, the enciphered form of the stored password is written and the typed one
// is tried. Only cases marked accepted may log in; every other case must give the ordinary
// refusal.
TEST(BranchServer, LoginComparesLoginAndEncipheredPasswordExactly) {
    Branch b;
    BranchServerProcess server(b.db);
    const QString refused = QStringLiteral("Usuário ou senha Inválidos!");
    for (const PasswordCase& c : NearMissPasswords()) {
        // The update has no where clause, so every CADUSU row takes the new stored password before
        // the next try.
        b.sql->Execute(QStringLiteral("update CADUSU set USUSENHA = ?"),
                       TParams{{QString(), TCriptograph::Encrypt(c.stored, 4802)}});
        EXPECT_EQ(LoginRefusal(server.Port(), QStringLiteral("OPER"), c.typed),
                  c.accepted ? QString() : refused)
            << c.what;
    }
    // The login too: no blank padding, no case folding.
    b.sql->Execute(QStringLiteral("update CADUSU set USUSENHA = ?"),
                   TParams{{QString(), TCriptograph::Encrypt(QStringLiteral("segredo"), 4802)}});
    // A trailing blank, a leading blank, a missing letter and lower case are all refused with the
    // right password. The last check shows that OPER with that same password is accepted, so these
    // refusals come from the login text alone.
    for (const char* login : {"OPER ", "OPE", "oper", " OPER"})
        EXPECT_EQ(LoginRefusal(server.Port(), login, QStringLiteral("segredo")), refused) << login;
    EXPECT_EQ(LoginRefusal(server.Port(), QStringLiteral("OPER"), QStringLiteral("segredo")),
              QString());
}

// A second user with a 20-character login and a 30-character password is inserted. Only the exact
// pair logs in. One character more on either side, much longer text, or non-ASCII text gives the
// same refusal as any wrong password, never another error.
TEST(BranchServer, OverLongLoginOrPasswordIsAnOrdinaryRefusal) {
    Branch b;
    const QString login20(20, 'L'), senha30(30, 's');
    b.sql->Execute(
        QStringLiteral("insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (2, ?, ?)"),
        TParams{{QString(), login20}, {QString(), TCriptograph::Encrypt(senha30, 4802)}});
    // The server starts after the insert, so the new user is in the table before any login is
    // tried.
    BranchServerProcess server(b.db);
    const QString refused = QStringLiteral("Usuário ou senha Inválidos!");
    // Each case's expected result is what LoginRefusal returns: empty for the one accepted pair,
    // else the refusal text.
    struct {
        QString login, password, refusal;
    } cases[] = {
        {login20, senha30, QString()},
        {login20 + "L", senha30, refused},
        {QString(40, 'L'), senha30, refused},
        {login20, senha30 + "s", refused},
        {login20, QString(120, 's'), refused},
        {QStringLiteral("OPER"), QString(120, QChar(0xE9)), refused},
        {QString(5000, QChar(0x20AC)), QStringLiteral("segredo"), refused},
    };
    // On failure, only the lengths are streamed, because some logins and passwords run to
    // thousands of characters.
    for (const auto& c : cases)
        EXPECT_EQ(LoginRefusal(server.Port(), c.login, c.password), c.refusal)
            << c.login.size() << " " << c.password.size();
    // The server still serves afterwards.
    EXPECT_EQ(LoginRefusal(server.Port(), QStringLiteral("OPER"), QStringLiteral("segredo")),
              QString());
}

TEST(BranchServer, LoginWorksWithABranchsOwnCadusuColumns) {
    // A branch defines CADUSU itself: fixed-length or wider columns must not lock anyone out.
    Branch b;
    // As char(40), the column pads each stored login with blanks to 40 characters, as SQL char
    // columns do. Plain OPER must still log in, and a padded match must not let a longer or
    // shorter login in.
    b.Query(QStringLiteral("alter table CADUSU alter USUOPID type char(40)"));
    // The stored enciphered password is padded the same way in a char(50) column.
    b.Query(QStringLiteral("alter table CADUSU alter USUSENHA type char(50)"));
    const QString login25(25, 'L'), senha40(40, 's');
    b.sql->Execute(
        QStringLiteral("insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (2, ?, ?)"),
        TParams{{QString(), login25}, {QString(), TCriptograph::Encrypt(senha40, 4802)}});
    BranchServerProcess server(b.db);
    const QString refused = QStringLiteral("Usuário ou senha Inválidos!");
    // A 25-character login with a 40-character password fits the widened columns and logs in. A
    // changed last letter, one letter short, a capital first letter, or one letter extra is each
    // refused, so padding is not taken for a loose comparison.
    struct {
        QString login, password, refusal;
    } cases[] = {
        {QStringLiteral("OPER"), QStringLiteral("segredo"), QString()},
        {login25, senha40, QString()},
        {QStringLiteral("OPER"), QStringLiteral("segredx"), refused},
        {QStringLiteral("OPER"), QStringLiteral("segred"), refused},
        {QStringLiteral("OPER"), QStringLiteral("Segredo"), refused},
        {QStringLiteral("OPER"), QStringLiteral("segredo1"), refused},
        {login25, senha40 + "s", refused},
        {login25 + "L", senha40, refused},
        {QString(41, 'L'), senha40, refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginRefusal(server.Port(), c.login, c.password), c.refusal)
            << c.login.toStdString() << " " << c.password.toStdString();
}

// Target names the master table, its key column and the generator to move. Each Sincronizar writes
// a master row with its children, and the generators then end at the highest keys written.
TEST(BranchServer, SincronizarWritesRowsChildrenAndGenerators) {
    Branch b;
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));

    // Master 7 arrives with three child rows, so the child table's highest key is 3.
    TJSONValue r =
        Cliente(7, "Ana", TJSONValue{Contato(1, 7, "a"), Contato(2, 7, "b"), Contato(3, 7, "c")});
    r["CLILIMITE"] = 1234.5;
    // The four fraction digits must survive: the check below reads the fraction back as 1234.
    r["CLICADASTRO"] = "2023-11-09 10:20:30.1234";
    r["CLIOBS"] = "linha 1\nlinha 2 'aspas'";
    s.Sincronizar(r);
    auto row =
        b.Query(QStringLiteral(
                    "select CLINOME, CLILIMITE, CLICADASTRO, CLIOBS from CLIENTE where CLICOD = 7"))
            .Rows;
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0].ToString(), QStringLiteral("Ana"));
    EXPECT_EQ(row[0][1].ToString(), QStringLiteral("1234.5"));
    EXPECT_EQ(row[0][2].ToTimeStamp().Time.Fraction(), 1234);
    EXPECT_EQ(row[0][3].ToString(), QStringLiteral("linha 1\nlinha 2 'aspas'"));
    // Both generators end at the highest key each table holds: 7 for the master, 3 for its
    // children.
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), 7);
    EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), 3);

    // Update in place: a null clears, child 3 goes, 1 is edited, 5 is appended.
    TJSONValue u = Cliente(7, "Ana Maria", TJSONValue{Contato(1, 7, "A"), Contato(5, 7, "e")});
    // A JSON null stores SQL NULL and does not leave the old 1234.5 in place.
    u["CLILIMITE"] = nullptr;
    s.Sincronizar(u);
    row = b.Query(QStringLiteral("select CLINOME, CLILIMITE from CLIENTE")).Rows;
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0].ToString(), QStringLiteral("Ana Maria"));
    EXPECT_TRUE(row[0][1].IsNull());
    auto kids =
        b.Query(QStringLiteral("select CCOCOD, CCONOME from CLIENTE_CONTATO order by CCOCOD")).Rows;
    ASSERT_EQ(kids.size(), 2);
    EXPECT_EQ(kids[0][1].ToString(), QStringLiteral("A"));
    EXPECT_EQ(kids[1][0].ToInt(), 5);
    // After child 3 is dropped and child 5 is appended, the highest child key is 5, and the
    // generator follows it.
    EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), 5);

    // An empty DATA removes every child of the master.
    s.Sincronizar(Cliente(7, "Ana", TJSONValue::array()));
    EXPECT_TRUE(b.Query(QStringLiteral("select * from CLIENTE_CONTATO")).Rows.isEmpty());

    // No generator named: none is reset.
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QString());
    s.Sincronizar(Cliente(90, "Zé"));
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), 7);

    // A generator that the branch has moved past the highest key keeps its value.
    b.Query(QStringLiteral("set generator GEN_CLIENTE to 500"));
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));
    s.Sincronizar(Cliente(90, "Zé"));
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), 500);

    // One generator for the master and its child table ends at the higher of their keys.
    b.Query(QStringLiteral("set generator GEN_CLIENTE to 0"));
    TJSONValue shared = Cliente(91, "Zé", TJSONValue{Contato(700, 91, "z")});
    shared["CLIENTE_CONTATO"]["GENERATOR"] = "GEN_CLIENTE";
    s.Sincronizar(shared);
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), 700);
}

// A child key is compared by value, as the key column holds it: another spelling of a key the
// master has edits that row (columns the record does not carry keep their values), and two
// spellings of one key in a record are one key twice.
TEST(BranchServer, ChildKeysInAnotherSpellingEditTheirRow) {
    Branch b;
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));
    s.Sincronizar(Cliente(7, "Ana", TJSONValue{Contato(40, 7, "a")}));
    // CCOFONE is set outside the sync and is not carried in any record. It still reading 5550
    // later proves the row was edited, not deleted and inserted again.
    b.Query(QStringLiteral("update CLIENTE_CONTATO set CCOFONE = '5550' where CCOCOD = 40"));
    // Each spelling converts to the integer 40 in the key column, so it must match the existing
    // row.
    for (const char* spelling : {"040", "+40", "40.0", " 40 "}) {
        SCOPED_TRACE(spelling);
        TJSONValue contato = Contato(40, 7, spelling);
        // The key is sent as text in the spelling under test, and CCONOME carries the same text,
        // so the name shows which pass last edited the row.
        contato["CCOCOD"] = spelling;
        EXPECT_EQ(s.SincronizarError(Cliente(7, "Ana", TJSONValue{contato})),
                  QStringLiteral("<no error>"));
        const auto kids =
            b.Query(QStringLiteral("select CCOCOD, CCONOME, CCOFONE from CLIENTE_CONTATO")).Rows;
        ASSERT_EQ(kids.size(), 1);
        EXPECT_EQ(kids[0][0].ToInt(), 40);
        EXPECT_EQ(kids[0][1].ToString(), QString::fromLatin1(spelling));
        EXPECT_EQ(kids[0][2].ToString(), QStringLiteral("5550")); // edited, not added again
    }
    // Keys 40 and "040" in one record are the same key twice. The error quotes the second spelling
    // exactly as sent.
    TJSONValue twice = Contato(40, 7, "b");
    twice["CCOCOD"] = "040";
    EXPECT_EQ(s.SincronizarError(Cliente(7, "Ana", TJSONValue{Contato(40, 7, "a"), twice})),
              QStringLiteral("Tabela filha CLIENTE_CONTATO: chave repetida 040"));
}

// A record of 32,000 child rows that the branch holds already is applied twice in time in
// proportion to its rows: each child row is found through an index of the master's rows, not by
// a scan per row (which took minutes at this size). The call's time-out bounds the test.
TEST(BranchServer, ARecordOfManyChildRowsAppliesInTimeInProportionToItsRows) {
    // One master with 32,000 children already held is applied twice, with one child name changed.
    // The count must not change, and the edit must land.
    Branch b;
    BranchServerProcess server(b.db);
    Session s(server.Port());
    // CommunicationTimeout can only change on a closed connection. Raising it to 30 s makes it the
    // bound on how long each apply may take.
    s.c.Close();
    s.c.Params.SetValue(QStringLiteral("CommunicationTimeout"), QStringLiteral("30000"));
    s.c.Open();
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));
    // The master row is written first, so the children inserted directly below have a parent for
    // their foreign key.
    s.Sincronizar(Cliente(1, "Muitos"));
    constexpr int children = 32000;
    // RDB$DATABASE has one row, so each select gives one digit. Their union is a ten-row table of
    // 0 to 9.
    QStringList digit; // the ten digits as a table
    for (int d = 0; d < 10; ++d)
        digit << QStringLiteral("select %1 N from RDB$DATABASE").arg(d);
    const QString digits = QStringLiteral("(") + digit.join(QStringLiteral(" union all ")) + ")";
    // Five copies of the digit table cross-joined give N from 0 to 99999, filtered below 32000.
    // For example, A=5, B=2, C=1, D=0, E=3 gives 30125, stored as key 130125. Keys run from 100000
    // to 131999 under master 1.
    b.sql->ExecuteDirect(
        QStringLiteral("insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) select 100000 + "
                       "A.N + 10 * B.N + 100 * C.N + 1000 * D.N + 10000 * E.N, 1, 'contato' "
                       "from %1 A, %1 B, %1 C, %1 D, %1 E where A.N + 10 * B.N + 100 * C.N + "
                       "1000 * D.N + 10000 * E.N < %2")
            .arg(digits)
            .arg(children));
    TJSONValue contatos = TJSONValue::array();
    for (int k = 0; k < children; ++k)
        contatos.push_back(Contato(100'000 + k, 1, "contato"));
    TJSONValue record = Cliente(1, "Muitos", contatos);
    // Index 16000 is key 116000, the one row whose name differs from what the branch holds.
    record["CLIENTE_CONTATO"]["DATA"][children / 2]["CCONOME"] = "editado";
    QElapsedTimer t;
    t.start();
    // The first apply edits one row. The second sends the same record and should change nothing.
    // Both times are printed, and the call time-out bounds each.
    s.Sincronizar(record);
    const qint64 first = t.restart();
    s.Sincronizar(record);
    std::printf("%d child rows held: %lld ms applied, %lld ms applied again\n", children, first,
                t.elapsed());
    // The count stays 32,000, so no child row was inserted again or lost.
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CLIENTE_CONTATO")).Rows[0][0].ToInt(),
              children);
    EXPECT_EQ(b.Query(QStringLiteral("select CCONOME from CLIENTE_CONTATO where CCOCOD = %1")
                          .arg(100'000 + children / 2))
                  .Rows[0][0]
                  .ToString(),
              QStringLiteral("editado"));
}

// Each order of the two sends runs on a fresh branch and server, so the first run cannot leave
// rows for the second.
TEST(BranchServer, ChildRowsMovedOrSwappedBetweenMastersArriveInOneSendInEitherOrder) {
    // Contacts 1 and 2 under masters 7 and 8; then the headquarters swaps them and moves 3
    // from 8 to 7. Whichever master comes first, one send of each gives the new layout.
    for (const bool seteAntes : {true, false}) {
        SCOPED_TRACE(seteAntes ? "7 first" : "8 first");
        Branch b;
        BranchServerProcess server(b.db);
        Session s(server.Port());
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        s.Sincronizar(Cliente(7, "Ana", TJSONValue{Contato(1, 7, "um")}));
        s.Sincronizar(Cliente(8, "Bia", TJSONValue{Contato(2, 8, "dois"), Contato(3, 8, "tres")}));

        const TJSONValue sete =
            Cliente(7, "Ana", TJSONValue{Contato(2, 7, "dois"), Contato(3, 7, "tres")});
        const TJSONValue oito = Cliente(8, "Bia", TJSONValue{Contato(1, 8, "um")});
        // Whichever master goes first briefly lists a contact the other master still holds, and
        // the apply has to move that row rather than fail or duplicate it.
        s.Sincronizar(seteAntes ? sete : oito);
        s.Sincronizar(seteAntes ? oito : sete);

        QString layout;
        for (const TRow& r :
             b.Query(QStringLiteral("select CCOCOD, CLICOD, CCONOME from CLIENTE_CONTATO "
                                    "order by CCOCOD"))
                 .Rows)
            layout +=
                QStringLiteral("%1:%2:%3 ").arg(r[0].ToString(), r[1].ToString(), r[2].ToString());
        // Contact 1 ends under master 8, and contacts 2 and 3 under master 7, with their names
        // kept.
        EXPECT_EQ(layout, QStringLiteral("1:8:um 2:7:dois 3:7:tres "));
        // The child generator ends at 3, the highest contact key.
        EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), 3);
    }
}

// A child key unique only within its master (an order's item number) never takes rows of
// another master; a key unique in the whole table, alone or as a unique key beside a composite
// primary key, moves its row to the master that now lists it.
TEST(BranchServer, ChildRowsMoveBetweenMastersOnlyWhereTheirKeyIsUniqueAlone) {
    // Each case gives PEDIDO_ITEM's key constraints and the rows expected after the three sends
    // below.
    struct Case {
        const char* name;
        const char* keys; // of PEDIDO_ITEM
        const char* layout;
    };
    const Case cases[] = {
        {"order and item", "primary key (PEDCOD, ITECOD)", "1:1 1:2 2:1 2:2 "},
        {"item alone", "primary key (ITECOD)", "2:1 2:2 "},
        {"unique item", "primary key (PEDCOD, ITECOD), unique (ITECOD)", "2:1 2:2 "},
        {"item and order", "primary key (ITECOD, PEDCOD)", "1:1 1:2 2:1 2:2 "},
    };
    // pedido builds an order record with its items as text values. PK_FIELDNAME is ITECOD alone
    // and no GENERATOR is given.
    const auto pedido = [](int cod, std::initializer_list<int> itens) {
        TJSONValue data = TJSONValue::array();
        for (int item : itens)
            data.push_back(TJSONValue{{"PEDCOD", std::to_string(cod)},
                                      {"ITECOD", std::to_string(item)},
                                      {"ITENOME", "item"}});
        return TJSONValue{
            {"PEDCOD", std::to_string(cod)},
            {"PEDIDO_ITEM",
             {{"FK_FIELDNAME", "PEDCOD"}, {"PK_FIELDNAME", "ITECOD"}, {"DATA", data}}}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Branch b;
        b.Query(QStringLiteral("create table PEDIDO (PEDCOD integer not null primary key)"));
        b.Query(QStringLiteral("create table PEDIDO_ITEM (PEDCOD integer not null references "
                               "PEDIDO, ITECOD integer not null, ITENOME varchar(20) not null, %1)")
                    .arg(QLatin1String(c.keys)));
        BranchServerProcess server(b.db);
        Session s(server.Port());
        // PEDIDO has no generator, so none is named.
        s.Target(QStringLiteral("PEDIDO"), QStringLiteral("PEDCOD"), QString());
        // For "item alone", the second send moves item 1 from order 1 to order 2, and the third
        // moves item 2, leaving "2:1 2:2". With a composite key, order 2 gets its own items 1 and
        // 2, and order 1 keeps its own.
        s.Sincronizar(pedido(1, {1, 2}));
        s.Sincronizar(pedido(2, {1}));
        s.Sincronizar(pedido(2, {1, 2}));
        QString layout;
        for (const TRow& r : b.Query(QStringLiteral("select PEDCOD, ITECOD from PEDIDO_ITEM "
                                                    "order by PEDCOD, ITECOD"))
                                 .Rows)
            layout += QStringLiteral("%1:%2 ").arg(r[0].ToString(), r[1].ToString());
        // A composite key in either column order keeps items per order. Only a key that is unique
        // on ITECOD alone moves rows.
        EXPECT_EQ(layout, QLatin1String(c.layout));
    }
}

// More new keys than one move statement takes (64): every row moves, the last short group
// included, and no row of a third master is touched.
TEST(BranchServer, ManyChildRowsMoveBetweenMastersNoneLostOrDoubled) {
    // Master 2 takes all 150 keys of master 1 plus the new key 200. At most 64 keys per move
    // statement, 150 keys need at least three statements, the last one short.
    Branch b;
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));
    TJSONValue um = TJSONValue::array(), tres = TJSONValue::array(), dois = TJSONValue::array();
    for (int k = 1; k <= 150; ++k)
        um.push_back(Contato(k, 1, "um"));
    for (int k = 151; k <= 160; ++k)
        tres.push_back(Contato(k, 3, "tres"));
    // Sending the keys in descending order checks that the moved set does not depend on matching
    // the order in which the branch stored them.
    for (int k = 150; k >= 1; --k) // another order than the branch's
        dois.push_back(Contato(k, 2, "dois"));
    dois.push_back(Contato(200, 2, "novo"));
    s.Sincronizar(Cliente(1, "Ana", um));
    s.Sincronizar(Cliente(3, "Cia", tres));
    s.Sincronizar(Cliente(2, "Bia", dois));

    QString layout;
    for (const TRow& r :
         b.Query(QStringLiteral("select CLICOD, count(*), count(distinct CCOCOD), min(CCOCOD), "
                                "max(CCOCOD), min(CCONOME), max(CCONOME) from CLIENTE_CONTATO "
                                "group by CLICOD order by CLICOD"))
             .Rows)
        layout += QStringLiteral("%1: %2 %3 %4-%5 %6-%7\n")
                      .arg(r[0].ToString(), r[1].ToString(), r[2].ToString(), r[3].ToString(),
                           r[4].ToString(), r[5].ToString(), r[6].ToString());
    // Master 1 has no rows left, so it has no group line. Master 2 holds 151 distinct keys from 1
    // to 200, and master 3's ten rows are unchanged.
    EXPECT_EQ(layout, QStringLiteral("2: 151 151 1-200 dois-novo\n3: 10 10 151-160 tres-tres\n"));
    // The child generator ends at 200, the new key.
    EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), 200);
}

TEST(BranchServer, FailuresLeaveTheBranchAsItWas) {
    Branch b;
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QStringLiteral("GEN_CLIENTE"));
    s.Sincronizar(Cliente(1, "Ana", TJSONValue{Contato(1, 1, "a"), Contato(2, 1, "b")}));
    // Snapshot is taken after one good apply. Each failing case below must leave the branch equal
    // to it.
    const QString before = Snapshot(b);

    // child builds a record that renames master 1 to "Mudou", so any part of a failed apply that
    // still commits would show in the snapshot.
    auto child = [](TJSONValue config, TJSONValue data) {
        TJSONValue r = Cliente(1, "Mudou");
        config["DATA"] = std::move(data);
        r["CLIENTE_CONTATO"] = std::move(config);
        return r;
    };
    TJSONValue blankKey = Cliente(1, "x");
    blankKey["CLICOD"] = "   ";
    TJSONValue nullKey = Cliente(1, "x");
    nullKey["CLICOD"] = nullptr;
    TJSONValue noColumn = Cliente(1, "x");
    noColumn["NAOEXISTE"] = "1";
    TJSONValue badNumber = Cliente(1, "x");
    badNumber["CLILIMITE"] = "doze";
    // The case list expects the master table to refuse this 61-character name.
    TJSONValue tooLong = Cliente(1, std::string(61, 'x').c_str());
    TJSONValue noKey = TJSONValue{{"CLINOME", "x"}};
    TJSONValue orphan =
        child({{"FK_FIELDNAME", "CLICOD"}, {"PK_FIELDNAME", "CCOCOD"}, {"GENERATOR", ""}},
              TJSONValue{Contato(9, 999, "órfão")});
    orphan["CLIENTE_CONTATO"]["DATA"][0]["CLICOD"] = "999"; // refused by the foreign key
    // Names that occur twice, in any letter case: the later pair would win, even over the key.
    TJSONValue twiceKey = Cliente(1, "x");
    twiceKey["clicod"] = "2";
    TJSONValue twiceColumn = Cliente(1, "x");
    twiceColumn["CliNome"] = "y";
    const TJSONValue twiceExact =
        JsonParse(R"({"CLICOD":"1","CLINOME":"a","CLINOME":"b"})"); // every pair is kept
    TJSONValue twiceChild = Contato(1, 1, "a");
    twiceChild["cconome"] = "b";
    TJSONValue objectInChild = Contato(1, 1, "a");
    objectInChild["CCONOME"] = {{"X", "y"}};
    // A child configuration without GENERATOR, shared by the cases that test child row contents.
    const TJSONValue config = {{"FK_FIELDNAME", "CLICOD"}, {"PK_FIELDNAME", "CCOCOD"}};

    struct Case {
        const char* what;
        TJSONValue record;
        QString message; // exact, or the start of the message when it ends with "*"
    };
    // Cases given as "*" alone accept any error text. The others fix the exact text or its start.
    const Case cases[] = {
        {"no key pair", noKey, "Informe a propriedade chave CLICOD"},
        {"blank key", blankKey, "Informe o valor da propriedade chave"},
        {"null key", nullKey, "Informe o valor da propriedade chave"},
        {"no FK", child({{"PK_FIELDNAME", "CCOCOD"}}, TJSONValue::array()),
         "Erro 01: Falha na configuração das tabelas filhas"},
        {"no PK", child({{"FK_FIELDNAME", "CLICOD"}}, TJSONValue::array()),
         "Erro 02: Falha na configuração das tabelas filhas"},
        {"lower-case PK value",
         child({{"fk_fieldname", "CLICOD"}, {"pk_fieldname", "ccocod"}},
               TJSONValue{Contato(1, 1, "a")}),
         "Erro 03: Configuração invalida"},
        {"duplicate child key",
         child({{"FK_FIELDNAME", "CLICOD"}, {"PK_FIELDNAME", "CCOCOD"}},
               TJSONValue{Contato(1, 1, "a"), Contato(1, 1, "b")}),
         "*"},
        {"child refused", orphan, "Er01: *"},
        {"key pair twice", twiceKey, R"(Registro JSON: o par "clicod" repete o par "CLICOD")"},
        {"column pair twice", twiceColumn,
         R"(Registro JSON: o par "CliNome" repete o par "CLINOME")"},
        {"same name twice", twiceExact, R"(Registro JSON: o par "CLINOME" repete o par "CLINOME")"},
        {"child column twice", child(config, TJSONValue{Contato(2, 1, "b"), twiceChild}),
         R"(Tabela filha CLIENTE_CONTATO: o par "cconome" repete o par "CCONOME")"},
        {"child configuration key twice",
         JsonParse(R"({"CLICOD":"1","CLINOME":"Mudou","CLIENTE_CONTATO":{)"
                   R"("FK_FIELDNAME":"CLICOD","PK_FIELDNAME":"NAOEXISTE","pk_fieldname":"CCOCOD",)"
                   R"("DATA":[{"CCOCOD":"1","CLICOD":"1","CCONOME":"h"}]}})"),
         R"(Tabela filha CLIENTE_CONTATO: o par "pk_fieldname" repete o par "PK_FIELDNAME")"},
        {"object in a child row", child(config, TJSONValue{objectInChild}),
         R"(Tabela filha CLIENTE_CONTATO: o par "CCONOME" de uma linha traz um objeto, não o )"
         R"(valor de uma coluna)"},
        {"missing column", noColumn, "*"},
        {"unconvertible value", badNumber, "*"},
        {"master refused", tooLong, "*"},
        {"bad generator",
         child({{"FK_FIELDNAME", "CLICOD"},
                {"PK_FIELDNAME", "CCOCOD"},
                {"GENERATOR", "GEN_NAO_EXISTE"}},
               TJSONValue{Contato(1, 1, "a")}),
         "*"},
        {"injected FK name",
         child({{"FK_FIELDNAME", "CLICOD = CLICOD or 1"}, {"PK_FIELDNAME", "CCOCOD"}},
               TJSONValue::array()),
         "Nome inválido: CLICOD = CLICOD or 1"},
        {"injected child table",
         TJSONValue{{"CLICOD", "1"},
                    {"CLIENTE_CONTATO; drop table CADUSU",
                     {{"FK_FIELDNAME", "CLICOD"},
                      {"PK_FIELDNAME", "CCOCOD"},
                      {"DATA", TJSONValue::array()}}}},
         "Nome inválido: *"},
    };
    // For a message ending in "*", the star is chopped and the rest is compared as a prefix. A
    // plain "*" only demands that some error was returned.
    for (const Case& c : cases) {
        QString got = s.SincronizarError(c.record);
        if (c.message.endsWith('*'))
            EXPECT_TRUE(got != QStringLiteral("<no error>") && got.startsWith(c.message.chopped(1)))
                << c.what << ": " << got.toStdString();
        else
            EXPECT_EQ(got, c.message) << c.what;
        // The snapshot must be unchanged after every case, including cases that fail after the
        // master row was already written.
        EXPECT_EQ(Snapshot(b), before) << c.what;
        EXPECT_TRUE(s.c.Connected()) << c.what; // the record's fault, not the session's
    }
    EXPECT_EQ(s.SincronizarError(Cliente(1, "ok")), QStringLiteral("<no error>")); // still serving

    // A lower-case key field never matches the upper-cased pair names.
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("clicod"), QString());
    EXPECT_EQ(s.SincronizarError(Cliente(1, "x")),
              QStringLiteral("Informe a propriedade chave clicod"));
    // A table name with SQL appended is refused as an invalid name. The count below shows CADUSU
    // still has its single row.
    s.Target(QStringLiteral("CLIENTE; delete from CADUSU"), QStringLiteral("CLICOD"), QString());
    EXPECT_TRUE(s.SincronizarError(Cliente(1, "x")).startsWith(QStringLiteral("Nome inválido")));
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CADUSU")).Rows[0][0].ToInt(), 1);
}

// The branch's database fails in the middle of an apply, or is down when a session logs in: the
// caller is told it is the branch's database, the apply leaves nothing behind, the session ends
// (the headquarters takes it as the branch's failure, not the record's), and once the database
// answers again a new session applies.
TEST(BranchServer, DatabaseLostEndsTheSessionAndANewOneAppliesOnceItIsBack) {
    Branch b;
    // The in-process server lets the test's seam hook run inside the server's apply.
    InProcessServer server(b); // the test cuts an apply short through the seam
    ASSERT_EQ(server.StartError(), QString());
    const int port = server.Port();
    // The guard empties the hook on every exit from the test, so no later apply runs it.
    const auto clearSeam = qScopeGuard([] { SincronizarBeforeGeneratorSet = {}; });
    const QString falha = QStringLiteral("Erro no banco de dados da filial: ");
    // Counting goes through the fixture's own connection, not through a session.
    auto clientes = [&] {
        return b.Query(QStringLiteral("select count(*) from CLIENTE")).Rows[0][0].ToInt();
    };

    struct Case {
        const char* what;
        bool shutDown; // else the session's attachment is deleted
    };
    for (const Case c : {Case{"attachment deleted", false}, Case{"database shut down", true}}) {
        SCOPED_TRACE(c.what);
        Session s(port);
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        // std::exchange returns the old value and leaves true, so the database is cut only on the
        // first call to the hook in each case, even if the apply reaches it again.
        bool cortado = false;
        SincronizarBeforeGeneratorSet = [&](const QString&, const QString&) {
            if (!std::exchange(cortado, true))
                c.shutDown ? b.db.ShutDown() : b.db.KillAttachments();
        };
        // The guard brings a shut-down database back online when the iteration ends, even after a
        // failed expectation, so the next case and the final login find it up.
        const auto online = qScopeGuard([&] {
            if (c.shutDown)
                b.db.BringOnline();
        });
        // The error must start with the branch-database prefix, and the session must be closed
        // afterwards.
        const QString erro = s.SincronizarError(Cliente(1, "Ana", TJSONValue{Contato(10, 1, "a")}));
        EXPECT_TRUE(erro.startsWith(falha)) << erro.toStdString();
        EXPECT_FALSE(s.c.Connected());
        // While the database is still down, a new login is refused with the same prefix rather
        // than accepted.
        if (c.shutDown) {
            try {
                Session recusada(port);
                ADD_FAILURE() << "login accepted with the database down";
            } catch (const Exception& e) {
                EXPECT_TRUE(e.Message.startsWith(falha)) << e.Message.toStdString();
            }
        }
    }
    // Neither cut apply left a CLIENTE row, so both were rolled back.
    EXPECT_EQ(clientes(), 0);
    // With the database back, a fresh session logs in and applies the same record.
    Session again(port);
    again.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
    EXPECT_EQ(again.SincronizarError(Cliente(1, "Ana", TJSONValue{Contato(10, 1, "a")})),
              QStringLiteral("<no error>"));
    EXPECT_EQ(clientes(), 1);
}

TEST(BranchServer, DecimalsComeFromTheirNumberTextAndBytesOnePerCharacter) {
    Branch b;
    b.sql->ExecuteDirect(QStringLiteral("create table VALORES (ID integer not null primary key, "
                                        "N18_4 numeric(18,4), N18_18 numeric(18,18), "
                                        "BIN blob sub_type binary)"));
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("VALORES"), QStringLiteral("ID"), QString());
    const QString select = QStringLiteral("select N18_4, N18_18, BIN from VALORES");
    // As the headquarters writes them: every digit in a JSON number, a byte per character.
    s.Sincronizar(
        JsonParse(R"({"ID":"1","N18_4":-922337203685477.5808,)"
                  R"("N18_18":0.999999999999999999,"BIN":"\u0000\u00ff\u0080\u00c3\u00a9AB"})"));
    // -922337203685477.5808 at scale 4 is the unscaled qint64 minimum, and 0.999999999999999999 at
    // scale 18 has 18 digits. A double would round both, so exact values show the number text was
    // read digit by digit.
    const TRow expected{TDecimal{std::numeric_limits<qint64>::min(), 4},
                        TDecimal{999999999999999999, 18}, QByteArray::fromHex("00ff80c3a94142")};
    EXPECT_EQ(b.Query(select).Rows, QVector<TRow>{expected});

    // A character that is no byte is refused; the row stays as it was.
    EXPECT_EQ(s.SincronizarError(JsonParse(R"({"ID":"1","N18_4":1,"BIN":"\u0100"})")),
              QStringLiteral("Valor inválido para o campo binário BIN: cada caractere deve ser um "
                             "byte (U+0000 a U+00FF)"));
    EXPECT_EQ(b.Query(select).Rows, QVector<TRow>{expected});
}

TEST(BranchServer, KeyValuesWithQuoteMarksSelectTheirRow) {
    Branch b;
    b.sql->ExecuteDirect(QStringLiteral(
        "create table CODIGOS (COD varchar(40) not null primary key, NOME varchar(20))"));
    b.sql->ExecuteDirect(QStringLiteral("insert into CODIGOS values ('x', 'outro')"));
    BranchServerProcess server(b.db);
    Session s(server.Port());
    s.Target(QStringLiteral("CODIGOS"), QStringLiteral("COD"), QString());
    // Each key holding quote marks becomes a new row: one row before plus three makes four. The
    // untouched 'x' row shows no key text was taken as SQL.
    for (const char* key : {"O'Brien", "x' or '1'='1", "'; delete from CODIGOS --"})
        s.Sincronizar(TJSONValue{{"COD", key}, {"NOME", "novo"}});
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CODIGOS")).Rows[0][0].ToInt(), 4);
    auto untouched = b.Query(QStringLiteral("select NOME from CODIGOS where COD = 'x'")).Rows;
    ASSERT_EQ(untouched.size(), 1);
    EXPECT_EQ(untouched[0][0].ToString(), QStringLiteral("outro"));
}

TEST(BranchServer, EightSessionsApplyAtOnce) {
    Branch b;
    BranchServerProcess server(b.db);
    RunSessionsAtOnce(8, [&](int t) {
        Session s(server.Port());
        s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"),
                 QStringLiteral("GEN_CLIENTE"));
        for (int i = 0; i < 10; ++i) {
            // Even sessions 0, 2, 4 and 6 write the disjoint ranges 100–109, 120–129, 140–149 and
            // 160–169. The four odd sessions all write 1–10 at once. That gives 40 + 10 rows, with
            // the highest keys 169 and 1690.
            int cod = (t % 2 == 0) ? 100 + t * 10 + i : 1 + i; // odd threads overlap
            s.Sincronizar(Cliente(cod, "paralelo", TJSONValue{Contato(cod * 10, cod, "c")}));
        }
    });
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CLIENTE")).Rows[0][0].ToInt(), 40 + 10);
    EXPECT_EQ(Generator(b, "GEN_CLIENTE"), 169);
    EXPECT_EQ(Generator(b, "GEN_CLIENTE_CONTATO"), 1690);
}

TEST(BranchServer, HostsStartAndStop) {
    Branch b;
    {
        // The first host runs with the defaults and must exit with status 0 when terminated.
        BranchServerProcess service(b.db);
        Session s(service.Port());
        EXPECT_EQ(s.Call(QStringLiteral("EChoString"), {Echo}), Echo);
        EXPECT_EQ(service.Terminate(), 0); // SIGTERM ends the sessions and exits cleanly
    }
    // The second host is started with an extra name argument, and must also echo, apply and exit
    // with status 0.
    BranchServerProcess desktop(b.db, QStringLiteral("Dunmar"));
    Session s(desktop.Port());
    EXPECT_EQ(s.Call(QStringLiteral("EChoString"), {Echo}), Echo);
    s.Target(QStringLiteral("CLIENTE"), QStringLiteral("CLICOD"), QString());
    s.Sincronizar(Cliente(3, "janela")); // the first record creates the provider module
    EXPECT_EQ(b.Query(QStringLiteral("select count(*) from CLIENTE")).Rows[0][0].ToInt(), 1);
    // The session is closed before Terminate, so this host's exit status is checked with no
    // session open.
    s.c.Close();
    EXPECT_EQ(desktop.Terminate(), 0);
}
