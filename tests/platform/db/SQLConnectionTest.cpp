/*
 * Runs TSQLConnection against a fresh Firebird database per test, made by TestDatabase, and checks
 * what callers rely on: transactions told apart by handle and ended in stack order, guards that
 * roll back, what reads see of other connections' commits, the prepared statement cache, value and
 * metadata round trips, named parameters, server errors, the VARCHAR length limit, schema changes,
 * lost attachments, cancelling and lock waits. Each test connects through db.Connect() and reads
 * results as Rows of variants plus Fields metadata. SplitSqlScript is checked on its own, without
 * a server.
 */
#include "db/SQLConnection.h"
#include "FbTest.h"
#include "core/Exception.h"
#include "db/SqlScript.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {
// Reads the first column of the first row as a 64-bit integer; the query must return at least one
// row, since Rows[0] is not checked. It also reads plain values such as N, not only counts.
qint64 count(TSQLConnection& c, const QString& sql) {
    return c.Execute(sql).Rows[0][0].ToInt64();
}
} // namespace

// Both descriptors carry the same id, so Commit and Rollback must find the transaction by the
// Handle that StartTransaction fills in, and only the topmost may end.
TEST(SQLConnection, NestedTransactionCommitsWhileOuterRollsBack) {
    TestDatabase db;
    db.RunScript(
        QStringLiteral("create table T (ID integer not null primary key, NOME varchar(20));"));
    auto c = db.Connect();

    TTransactionDesc outer{7, xilREADCOMMITTED};
    auto outerGuard = c->StartTransaction(outer);
    c->ExecuteDirect(QStringLiteral("insert into T values (1, 'outer')"));
    // The insert inside the outer transaction is visible to a read on the same connection before
    // any commit.
    EXPECT_EQ(count(*c, QStringLiteral("select count(*) from T")), 1); // sees its own row

    TTransactionDesc inner{7, xilREADCOMMITTED}; // same random id: told apart by handle
    {
        auto innerGuard = c->StartTransaction(inner);
        c->ExecuteDirect(QStringLiteral("insert into T values (2, 'inner')"));
        EXPECT_THROW(c->Commit(outer), EDatabaseError); // not on top
        c->Commit(inner);
    }
    // The inner commit made row 2 durable on its own, so rolling back the outer one removes row 1
    // only: the inner is a separate transaction, not a savepoint of the outer.
    c->Rollback(outer);
    EXPECT_FALSE(c->InTransaction());

    auto rows = c->Execute(QStringLiteral("select ID, NOME from T")).Rows;
    // Exactly one row is left, and it is the inner one.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].ToInt(), 2);
}

TEST(SQLConnection, GuardRollsBackAndRollbackEndsLaterTransactions) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key);"));
    auto c = db.Connect();
    {
        TTransactionDesc td{1, xilREADCOMMITTED};
        auto guard = c->StartTransaction(td);
        c->ExecuteDirect(QStringLiteral("insert into T values (1)"));
    } // guard rolls back
    TTransactionDesc a{1, xilREADCOMMITTED}, b{2, xilREADCOMMITTED};
    auto ga = c->StartTransaction(a);
    auto gb = c->StartTransaction(b);
    c->ExecuteDirect(QStringLiteral("insert into T values (2)"));
    // Ending a transaction that is not on top also ends every one started after it, here b, which
    // holds the insert of row 2.
    c->Rollback(a); // takes b with it
    EXPECT_FALSE(c->IsTransactionActive(b.Handle));
    // b's handle is no longer active, so committing it is refused rather than ignored.
    EXPECT_THROW(c->Commit(b), EDatabaseError);
    // Neither insert survives: the first fell with the guard, the second with b.
    EXPECT_EQ(count(*c, QStringLiteral("select count(*) from T")), 0);
}

// In read committed, one open transaction on a sees a row that b committed after a's transaction
// began: the count moves from 0 to 1.
TEST(SQLConnection, ReadCommittedSeesOtherConnectionsCommits) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key);"));
    auto a = db.Connect();
    auto b = db.Connect();
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = a->StartTransaction(td);
    EXPECT_EQ(count(*a, QStringLiteral("select count(*) from T")), 0);
    b->ExecuteDirect(QStringLiteral("insert into T values (1)"));
    EXPECT_EQ(count(*a, QStringLiteral("select count(*) from T")), 1);
    a->Commit(td);
}

// Implicit reads share one long-lived read-only transaction: each read must still see what other
// connections committed before it, and nothing they have not committed.
TEST(SQLConnection, ImplicitReadsSeeEveryCommitMadeBeforeThem) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key, M blob sub_type "
                                "text);"));
    auto a = db.Connect();
    auto b = db.Connect();
    const QString countT = QStringLiteral("select count(*) from T");
    EXPECT_EQ(count(*a, countT), 0);
    b->ExecuteDirect(QStringLiteral("insert into T values (1, 'um')"));
    EXPECT_EQ(count(*a, countT), 1);

    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = b->StartTransaction(td);
    b->ExecuteDirect(QStringLiteral("update T set M = 'dois' where ID = 1"));
    b->ExecuteDirect(QStringLiteral("insert into T values (2, 'tres')"));
    // b's update and insert are not yet committed, so a still counts one row and reads the old
    // text 'um'.
    EXPECT_EQ(count(*a, countT), 1);
    EXPECT_EQ(a->Execute(QStringLiteral("select M from T")).Rows[0][0].ToString(), "um");
    b->Commit(td);
    // Once b commits, a's next read sees both the new row and the changed blob, with no action on
    // a's side.
    EXPECT_EQ(count(*a, countT), 2);
    EXPECT_EQ(a->Execute(QStringLiteral("select M from T where ID = 1")).Rows[0][0].ToString(),
              "dois");

    // The monitoring tables too: each read sees the attachments as they are now.
    const QString attachments = QStringLiteral(
        "select count(*) from mon$attachments where mon$attachment_id <> current_connection");
    // The number of other attachments, taken as a baseline since the test database may have its
    // own.
    const int others = count(*a, attachments);
    {
        auto c = db.Connect();
        c->Execute(QStringLiteral("select 1 from rdb$database"));
        // The attachment of c shows up in a's very next read of the monitoring table.
        EXPECT_EQ(count(*a, attachments), others + 1);
    }
    // Destroying c at the end of the scope ends its attachment, and a's read sees it gone.
    EXPECT_EQ(count(*a, attachments), others);

    // An implicit write still commits on its own, and a.Close() ends the reader: the database
    // drops without a leaked attachment or transaction.
    a->ExecuteDirect(QStringLiteral("delete from T where ID = 2"));
    // b counts one row, so a's implicit delete was committed without any transaction being started
    // on a.
    EXPECT_EQ(count(*b, countT), 1);
    a->Close();
}

// Statements that repeat stay prepared however many one-off statements pass, and setting a
// generator (DDL to Firebird) does not drop them.
TEST(SQLConnection, RepeatingStatementsStayPrepared) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key);\n"
                                "create generator G;"));
    auto c = db.Connect();
    const QString repeated = QStringLiteral("select count(*) from T where ID > ?");
    c->Execute(repeated, TParams{{QString(), 0}});
    // Taken after the first run of the repeated statement, so its own first prepare is not in the
    // count.
    const quint64 before = c->Prepares();
    for (int i = 0; i < 300; ++i) {
        c->Execute(QStringLiteral("select %1 from rdb$database").arg(i));
        c->Execute(repeated, TParams{{QString(), i}});
    }
    // Each of the 300 one-off texts differs and is prepared once; the repeated statement, run 300
    // times in between, is never prepared again, so the difference is exactly 300.
    EXPECT_EQ(c->Prepares() - before, 300u);

    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = c->StartTransaction(td);
    // Runs inside an explicit transaction, which the Commit below must make durable for the gen_id
    // check.
    c->ExecuteDirect(QStringLiteral("SET GENERATOR G TO 41"));
    c->Execute(repeated, TParams{{QString(), 0}});
    c->Commit(td);
    c->Execute(repeated, TParams{{QString(), 0}});
    EXPECT_EQ(c->Prepares() - before, 301u); // the generator statement only
    // G was set to 41, and gen_id(G, 1) adds one before returning, so the read gives 42.
    EXPECT_EQ(count(*c, QStringLiteral("select gen_id(G, 1) from rdb$database")), 42);
}

TEST(SQLConnection, EveryColumnTypeRoundTrips) {
    TestDatabase db;
    db.RunScript(QStringLiteral(
        "create table T (ID integer not null primary key, S smallint, I integer, B bigint, "
        "N numeric(15,2), D decimal(18,4), N0 numeric(9,0), F float, DP double precision, "
        "C1 char(1), C5 char(5), V varchar(30), DT date, TM time, TS timestamp, "
        "MEMO blob sub_type text, BIN blob sub_type binary, OK boolean, OCT char(4) character set "
        "octets);"));
    auto c = db.Connect();
    // 40000 copies of U+00E7, two bytes each, give 80000 bytes of blob text.
    QString longText = QString(40000, QChar(0x00E7)); // over the VARCHAR message limit
    // A zero byte first and bytes above 0x7F, so neither a cut at NUL nor a sign change would pass
    // unnoticed.
    QByteArray bin("\x00\x01\xFF\x80", 4);
    // The order of p must follow the table's columns, since the loop below compares row[i] with
    // p[i] by index; B holds 2^53 + 1, which no double represents exactly, so any pass through a
    // double would change it.
    TParams p{{"ID", 1},
              {"S", -32768},
              {"I", 2147483647},
              {"B", Q_INT64_C(9007199254740993)},
              {"N", TDecimal{123450, 2}},
              {"D", *TDecimal::Parse(QStringLiteral("-12345678901234.5678"))},
              {"N0", 42},
              {"F", 1.5},
              {"DP", 0.1},
              {"C1", "S"},
              {"C5", QStringLiteral("ção")},
              {"V", QStringLiteral("a'b \"c\" ")},
              {"DT", QDate(2023, 11, 9)},
              {"TM", TTime::FromHms(23, 59, 58, 1234)},
              {"TS", TTimeStamp{QDate(1999, 12, 31), TTime::FromHms(1, 2, 3, 9999)}},
              {"MEMO", longText},
              {"BIN", bin},
              {"OK", true},
              {"OCT", QByteArray("ab\0c", 4)}};
    // The markers are lower case and the names in p upper case, so names are matched without
    // regard to case.
    c->Execute(
        QStringLiteral("insert into T values (:id, :s, :i, :b, :n, :d, :n0, :f, :dp, :c1, :c5, :v, "
                       ":dt, :tm, :ts, :memo, :bin, :ok, :oct)"),
        p);
    TSQLResult r = c->Execute(QStringLiteral("select * from T"));
    ASSERT_EQ(r.Rows.size(), 1);
    const TRow& row = r.Rows[0];
    // C5 is left out because CHAR(5) pads the value with spaces, checked separately below.
    for (int i = 0; i < p.Count(); ++i)
        if (p[i].Name != QStringLiteral("C5"))
            EXPECT_EQ(row[i], p[i].Value)
                << p[i].Name.toStdString() << ": " << row[i].ToString().left(60).toStdString();

    EXPECT_EQ(row[9].ToString(), QStringLiteral("S"));
    // "ção" is three characters, padded with two spaces to the declared five.
    EXPECT_EQ(row[10].ToString(), QStringLiteral("ção  ")); // cut to 5 characters, not trimmed
    // TDecimal{123450, 2} is 1234.50, and its text drops the trailing zero.
    EXPECT_EQ(row[4].ToString(), QStringLiteral("1234.5"));
    // NUMERIC(9,0) comes back as a decimal though the parameter was the integer 42, so the
    // equality check in the loop holds across those two types.
    EXPECT_EQ(row[6].Type(), TVarType::Decimal);

    struct Expect {
        const char* name;
        TFieldType type;
        int size, scale;
    };
    // Both NUMERIC(15,2) and DECIMAL(18,4) report size 8, as Firebird stores these precisions in a
    // 64-bit integer; V and OCT report their declared lengths of 30 and 4.
    const Expect meta[] = {
        {"S", TFieldType::ftSmallint, 0, 0},   {"B", TFieldType::ftLargeint, 0, 0},
        {"N", TFieldType::ftFMTBcd, 8, 2},     {"D", TFieldType::ftFMTBcd, 8, 4},
        {"C1", TFieldType::ftFixedChar, 1, 0}, {"V", TFieldType::ftString, 30, 0},
        {"MEMO", TFieldType::ftMemo, 0, 0},    {"BIN", TFieldType::ftBlob, 0, 0},
        {"OK", TFieldType::ftBoolean, 0, 0},   {"TS", TFieldType::ftTimeStamp, 0, 0},
        {"OCT", TFieldType::ftBytes, 4, 0}};
    for (const Expect& e : meta) {
        auto it = std::find_if(r.Fields.begin(), r.Fields.end(),
                               [&](const TFieldMeta& f) { return f.Name == e.name; });
        ASSERT_NE(it, r.Fields.end()) << e.name;
        EXPECT_EQ(it->DataType, e.type) << e.name;
        EXPECT_EQ(it->Size, e.size) << e.name;
        EXPECT_EQ(it->Scale, e.scale) << e.name;
        EXPECT_EQ(it->RelationName, QStringLiteral("T"));
    }
    // ID is declared not null, S is not, and each field's Nullable follows its declaration.
    EXPECT_FALSE(r.Fields[0].Nullable);
    EXPECT_TRUE(r.Fields[1].Nullable);

    // Nulls come back as null, not empty; expressions carry no relation.
    c->Execute(QStringLiteral("insert into T (ID) values (?)"), TParams{{QString(), 2}});
    // The marker :ID is matched by the parameter "id".
    TSQLResult n = c->Execute(QStringLiteral("select V, MEMO, N, 1 + 1 as X from T where ID = :ID"),
                              TParams{{"id", 2}});
    EXPECT_TRUE(n.Rows[0][0].IsNull());
    EXPECT_TRUE(n.Rows[0][1].IsNull());
    EXPECT_TRUE(n.Rows[0][2].IsNull());
    EXPECT_EQ(n.Fields[3].Name, QStringLiteral("X"));
    // The expression 1 + 1 takes its alias as the field name and has no relation.
    EXPECT_TRUE(n.Fields[3].RelationName.isEmpty());
}

TEST(SQLConnection, NamedParametersAndStatementsText) {
    TestDatabase db;
    db.RunScript(
        QStringLiteral("create table T (ID integer not null primary key, NOME varchar(30));"));
    auto c = db.Connect();
    c->Execute(QStringLiteral("insert into T values (:Id, :Nome)"),
               TParams{{"ID", 1}, {"nome", "x"}});
    // Markers inside literals and comments are text, a name may repeat.
    auto r = c->Execute(
        QStringLiteral("select ':a', NOME /* :b */ from T where ID = :id or ID = :ID -- :c"),
        TParams{{"id", 1}});
    // The marker inside the quoted literal came back as text, and the markers in both comments
    // needed no parameter.
    EXPECT_EQ(r.Rows[0][0].ToString(), QStringLiteral(":a"));
    // A marker with no matching parameter is an error, not a NULL.
    EXPECT_THROW(c->Execute(QStringLiteral("select * from T where ID = :missing")), EDatabaseError);
    EXPECT_EQ(c->PrimaryKeyColumns(QStringLiteral("T")), QStringList{QStringLiteral("ID")});
}

TEST(SQLConnection, ErrorsCarryTheServersMessage) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key);"));
    auto c = db.Connect();
    c->ExecuteDirect(QStringLiteral("insert into T values (1)"));
    try {
        c->ExecuteDirect(QStringLiteral("insert into T values (1)"));
        FAIL() << "duplicate key accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(
            e.Message.contains(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint")))
            << e.what();
    }
    try {
        c->ExecuteDirect(QStringLiteral("selec 1 from rdb$database"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("Token unknown"))) << e.what();
    }
    // Neither failed statement left the connection unusable, and the one good insert is kept.
    EXPECT_EQ(count(*c, QStringLiteral("select count(*) from T")), 1); // still usable
}

TEST(SQLConnection, TextOverTheVarcharLimitIsRefusedNotCut) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key, "
                                "V varchar(8000), B varchar(8000) character set octets);"));
    auto c = db.Connect();
    // 70000 bytes would wrap the 16-bit length to 4464 and store a cut value.
    EXPECT_THROW(c->Execute(QStringLiteral("insert into T (ID, V) values (1, ?)"),
                            TParams{{QString(), QString(70000, QChar('x'))}}),
                 EDatabaseError);
    EXPECT_THROW(c->Execute(QStringLiteral("insert into T (ID, B) values (1, ?)"),
                            TParams{{QString(), QByteArray(70000, 'x')}}),
                 EDatabaseError);
    // Both refusals happened before anything was stored.
    EXPECT_EQ(count(*c, QStringLiteral("select count(*) from T")), 0);
    // At the limit the value is whole; an empty text stays text, an empty value is NULL.
    const QString longest(8000, QChar(0xE7)); // 16000 bytes
    c->Execute(QStringLiteral("insert into T (ID, V, B) values (2, ?, ?)"),
               TParams{{QString(), longest}, {QString(), Variant()}});
    // V is an empty literal and B an empty QString; B is read back below as an empty byte array,
    // not NULL, since an octets column returns bytes.
    c->Execute(QStringLiteral("insert into T (ID, V, B) values (3, '', ?)"),
               TParams{{QString(), QString("")}});
    TSQLResult r = c->Execute(QStringLiteral("select V, B from T order by ID"));
    EXPECT_EQ(r.Rows[0][0], Variant(longest));
    EXPECT_TRUE(r.Rows[0][1].IsNull());
    EXPECT_EQ(r.Rows[1][1], Variant(QByteArray()));
}

TEST(SQLConnection, DdlRefreshesCachedStatementsAndKeys) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null, V integer);"));
    auto c = db.Connect();
    const QString all = QStringLiteral("select * from T");
    EXPECT_EQ(c->Execute(all).Fields.size(), 2);
    // T has no primary key yet, so the empty list here must not be kept after the constraint is
    // added below.
    EXPECT_TRUE(c->PrimaryKeyColumns(QStringLiteral("T")).isEmpty());
    c->ExecuteDirect(QStringLiteral("alter table T add W integer"));
    c->ExecuteDirect(QStringLiteral("alter table T add constraint PK_T primary key (ID)"));
    // The cached "select * from T" is described again after DDL on the same connection, giving W
    // as a third field.
    EXPECT_EQ(c->Execute(all).Fields.size(), 3);
    EXPECT_EQ(c->PrimaryKeyColumns(QStringLiteral("T")), QStringList{QStringLiteral("ID")});

    // DDL inside a transaction shows once it is committed, also to statements prepared before.
    TTransactionDesc td{1, xilREADCOMMITTED};
    {
        auto guard = c->StartTransaction(td);
        c->ExecuteDirect(QStringLiteral("alter table T add X integer"));
        // Prepared while X exists only in the open transaction; after the commit, the same text
        // must still give X.
        c->Execute(all);
        c->Commit(td);
    }
    EXPECT_EQ(c->Execute(all).Fields.size(), 4);
    c->ExecuteDirect(QStringLiteral("drop table T")); // no cached statement keeps it in use
}

TEST(SQLConnection, SchemaChangesOfOtherConnectionsShowAfterTheMetadataLifetime) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null, V integer);"));
    auto c = db.Connect();
    // Cached metadata of this connection is trusted only for this long; the sleep of 400 below
    // outlasts it.
    c->MetadataLifetime = 300;
    auto dba = db.Connect();
    const QString all = QStringLiteral("select * from T");
    const QString insert = QStringLiteral("insert into T (ID, V) values (?, 1)");
    EXPECT_EQ(c->Execute(all).Fields.size(), 2);
    c->Execute(insert, TParams{{QString(), 1}});

    dba->ExecuteDirect(QStringLiteral("alter table T add W integer"));
    dba->ExecuteDirect(
        QStringLiteral("create trigger T_BI for T before insert as begin new.V = 99; end"));
    QThread::msleep(400);

    // The column added by the other connection shows once the lifetime has passed.
    EXPECT_EQ(c->Execute(all).Fields.size(), 3);
    c->Execute(insert, TParams{{QString(), 2}});
    // The insert text was prepared before the trigger existed, yet the trigger now sets V to 99
    // instead of the 1 the statement gives.
    EXPECT_EQ(c->Execute(QStringLiteral("select V from T where ID = 2")).Rows[0][0].ToInt64(), 99);
}

TEST(SQLConnection, UnreachableServerAndLostAttachment) {
    TestDatabase db;
    TSQLConnection nowhere;
    // A port where no server is expected, so Open fails with a network error.
    nowhere.Params.SetValue(QStringLiteral("Database"),
                            QStringLiteral("127.0.0.1/3059:") + db.Path());
    nowhere.Params.SetValue(QStringLiteral("User_Name"), db.Server().User);
    nowhere.Params.SetValue(QStringLiteral("Password"), db.Server().Password);
    try {
        nowhere.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message.contains(QStringLiteral("Unable to complete network request")))
            << e.what();
    }
    // A failed Open leaves the connection not connected.
    EXPECT_FALSE(nowhere.Connected());

    TSQLConnection bad;
    db.Configure(bad);
    bad.Params.SetValue(QStringLiteral("Password"), QStringLiteral("wrong"));
    EXPECT_THROW(bad.Open(), EDatabaseError);

    // An attachment killed by the server: the next statement fails with the server's
    // message, the one after that connects again.
    auto c = db.Connect();
    int beforeConnects = 0;
    // Counts each reconnection, so the test can check it happens exactly once.
    c->BeforeConnect = [&] { ++beforeConnects; };
    qint64 id = c->Execute(QStringLiteral("select current_connection from rdb$database"))
                    .Rows[0][0]
                    .ToInt64();
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = c->StartTransaction(td);
    // Another connection deletes c's attachment while c holds an open transaction, so the server
    // ends it.
    db.Connect()->Execute(QStringLiteral("delete from mon$attachments where mon$attachment_id = ?"),
                          TParams{{QString(), id}});
    EXPECT_THROW(c->Execute(QStringLiteral("select 1 from rdb$database")), EDatabaseError);
    // The failure marks the connection as disconnected instead of leaving a dead attachment
    // behind.
    EXPECT_FALSE(c->Connected());
    // The next statement connects again on its own and runs, with exactly one reconnection.
    EXPECT_EQ(c->Execute(QStringLiteral("select 1 from rdb$database")).Rows[0][0].ToInt(), 1);
    EXPECT_EQ(beforeConnects, 1);
    c->Rollback(td); // the lost transaction is gone; rolling it back is harmless
}

TEST(SqlScript, SplitsOnTerminatorsAndSetTerm) {
    QStringList s = SplitSqlScript(
        QStringLiteral("-- comment ;\ncreate table A (X varchar(5) default ';');\n/* ; */\n"
                       "SET TERM ^ ;\ncreate trigger T for A before insert as begin new.X = 'a;b'; "
                       "end^\nSET TERM ; ^\n"
                       "insert into A values ('x');"));
    // SET TERM lines are not statements; semicolons in the line comment, the block comment, the
    // default literal and the trigger body under the ^ terminator do not split, leaving the table,
    // the trigger and the insert.
    ASSERT_EQ(s.size(), 3);
    // The ^ terminator is stripped from the trigger.
    EXPECT_TRUE(s[1].endsWith(QStringLiteral("end")));
    // The trailing semicolon is stripped from the last statement.
    EXPECT_EQ(s[2], QStringLiteral("insert into A values ('x')"));
}

// A statement waiting for a row locked by another transaction is interrupted from another
// thread; an idle connection is not touched, so its next statement runs.
TEST(SQLConnection, CancelOperationEndsAWaitForALockedRow) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key, N integer);\n"
                                "insert into T values (1, 0);"));
    auto holder = db.Connect();
    auto waiter = db.Connect();
    // A cancel with no call running does nothing lasting: the next read works.
    waiter->CancelOperation(); // idle
    EXPECT_EQ(count(*waiter, QStringLiteral("select count(*) from T")), 1);
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = holder->StartTransaction(td);
    holder->ExecuteDirect(QStringLiteral("update T set N = 1 where ID = 1"));
    std::atomic<bool> done{false};
    QString error;
    // The update blocks on the row that holder's uncommitted update has locked.
    std::thread t([&] {
        try {
            waiter->ExecuteDirect(QStringLiteral("update T set N = 2 where ID = 1"));
        } catch (const Exception& e) {
            error = e.Message;
        }
        done = true;
    });
    QDeadlineTimer deadline(20000);
    // Cancels repeatedly, as the thread may not be blocked yet when a cancel comes; the 20 second
    // deadline keeps the test from hanging if no cancel ever works.
    while (!done && !deadline.hasExpired()) {
        QThread::msleep(50);
        waiter->CancelOperation(200); // once the wait has lasted 200 ms
    }
    t.join();
    // The waiting statement ended with a cancellation error, not by getting the lock.
    EXPECT_TRUE(error.contains(QStringLiteral("cancelled"))) << error.toStdString();
    holder->Rollback(td);
    // After the holder rolls back, N is back at 0, so the cancelled update wrote nothing.
    EXPECT_EQ(count(*waiter, QStringLiteral("select N from T")), 0);
}

// Writes row 1 of T, which another transaction holds: it must fail as a lock conflict. Returns
// the milliseconds it waited.
qint64 WriteHeldRow(TSQLConnection& waiter) {
    // The time measured includes the whole wait, up to the failure.
    QElapsedTimer t;
    t.start();
    try {
        waiter.ExecuteDirect(QStringLiteral("update T set N = 2 where ID = 1"));
        ADD_FAILURE() << "the locked row was written";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(IsLockConflict(e)) << e.ErrorCode << " " << e.Message.toStdString();
        // A lock conflict must not be taken for a broken connection.
        EXPECT_FALSE(IsConnectionFailure(e));
    }
    return t.elapsed();
}

// A transaction's own lock wait: none fails at once, a bound fails after it, and both are told
// apart from other errors as a lock conflict; so is a row changed meanwhile by a transaction
// that committed.
TEST(SQLConnection, TransactionLockWaitIsBoundedPerTransaction) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key, N integer);\n"
                                "insert into T values (1, 0);"));
    auto holder = db.Connect();
    auto waiter = db.Connect();
    // Each transaction below sets its own wait, which replaces these 60 seconds.
    waiter->LockTimeout = 60; // the connection's wait, which the transactions below replace
    TTransactionDesc held{1, xilREADCOMMITTED};
    auto holding = holder->StartTransaction(held);
    holder->ExecuteDirect(QStringLiteral("update T set N = 1 where ID = 1"));
    // A wait of 0 must fail without waiting and one of 1 after about a second, each within its
    // wait plus 5 seconds: under 5000 and 6000 ms.
    for (const int wait : {0, 1}) {
        SCOPED_TRACE(wait);
        TTransactionDesc td{2, xilREADCOMMITTED};
        td.LockTimeout = wait;
        // Destroyed at the end of each round, rolling that round's transaction back before the
        // next starts.
        auto guard = waiter->StartTransaction(td);
        EXPECT_LT(WriteHeldRow(*waiter), wait * 1000 + 5000);
    }
    TTransactionDesc td{2, xilREADCOMMITTED};
    // This one sets no wait of its own, so it would wait up to the connection's 60 seconds; the
    // holder's commit after 300 ms ends the wait.
    auto guard = waiter->StartTransaction(td); // waits as long as the connection says
    std::thread commit([&] {
        QThread::msleep(300);
        holder->Commit(held);
    });
    try {
        // The row was changed by a transaction that committed during the wait, which must still be
        // reported as a lock conflict.
        waiter->ExecuteDirect(QStringLiteral("update T set N = 2 where ID = 1"));
        ADD_FAILURE() << "a row changed meanwhile was written";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(IsLockConflict(e)) << e.ErrorCode << " " << e.Message.toStdString();
    }
    commit.join();
    try {
        // Row 1 exists, so this fails as a duplicate key, which must not be classed as a lock
        // conflict.
        waiter->ExecuteDirect(QStringLiteral("insert into T values (1, 3)"));
        ADD_FAILURE() << "a duplicate key was written";
    } catch (const EDatabaseError& e) {
        EXPECT_FALSE(IsLockConflict(e)) << e.Message.toStdString();
    }
}

// A transaction that sets no lock wait of its own waits the connection's, which is bounded even
// when the connection's is unset: the held row fails as a lock conflict within the default wait.
TEST(SQLConnection, ATransactionWithoutItsOwnLockWaitStillWaitsABoundedTime) {
    TestDatabase db;
    db.RunScript(QStringLiteral("create table T (ID integer not null primary key, N integer);\n"
                                "insert into T values (1, 0);"));
    auto holder = db.Connect();
    TTransactionDesc held{1, xilREADCOMMITTED};
    auto holding = holder->StartTransaction(held);
    holder->ExecuteDirect(QStringLiteral("update T set N = 1 where ID = 1"));
    constexpr int Default = TSQLConnection::DefaultLockTimeout;
    // The first round keeps the connection's wait as made, the second sets it to 0; both must fall
    // back to the same bound.
    for (const int connectionWait : {Default, 0}) { // as made, and unset
        SCOPED_TRACE(connectionWait);
        auto waiter = db.Connect();
        // A new connection starts with the default wait.
        EXPECT_EQ(waiter->LockTimeout, Default);
        waiter->LockTimeout = connectionWait;
        waiter->CallTimeout = Default + 5; // keeps the test from hanging without the bound
        TTransactionDesc td{2, xilREADCOMMITTED};
        auto guard = waiter->StartTransaction(td);
        const qint64 waited = WriteHeldRow(*waiter);
        // The wait must last from one second under to three seconds over the default, in
        // milliseconds, in both rounds.
        EXPECT_GE(waited, Default * 1000 - 1000);
        EXPECT_LT(waited, Default * 1000 + 3000);
    }
}
