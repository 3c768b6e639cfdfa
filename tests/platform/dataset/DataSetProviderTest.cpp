// The dataset trio against the real server: reading with parameters, applying change logs with
// the three update modes, transactions, concurrent updates, nested details and failures.
#include "dataset/DataSetProvider.h"
#include "FbTest.h"
#include "dataset/ClientDataSet.h"

#include <gtest/gtest.h>

#include <QThread>
#include <future>

namespace {

const char* kSchema =
    "create table T (ID integer not null primary key, NOME varchar(20), QTD integer, "
    "OBS blob sub_type text);"
    "create table ITEM (ITEMID integer not null primary key, ID integer, DESCR varchar(20));"
    "create table NOPK (A integer, B varchar(10));"
    "create table CONTADOR (NOME varchar(30) not null primary key, VALOR integer not null);"
    "insert into T values (1, 'um', 10, 'texto');"
    "insert into T values (2, 'dois', null, null);"
    "insert into T values (3, 'tres', 30, null);"
    "insert into ITEM values (1, 1, 'a');"
    "insert into ITEM values (2, 1, 'b');"
    "insert into ITEM values (3, 3, 'c');"
    "insert into NOPK values (1, 'x');"
    "insert into CONTADOR values ('ENVIO', 1);";

// sql, dsp and cds over one connection, as the data modules place them.
struct Trio {
    TSQLDataSet sql;
    TDataSetProvider dsp;
    TClientDataSet cds;

    Trio(TSQLConnection& c, const QString& text, TProviderOptions options = poAllowCommandText) {
        sql.SQLConnection = &c;
        sql.CommandText = text;
        dsp.DataSet = &sql;
        dsp.Options = options;
        cds.SetProvider(&dsp);
    }
};

QStringList rows(TSQLConnection& c, const QString& sql) {
    QStringList out;
    for (const TRow& r : c.Execute(sql).Rows) {
        QStringList cells;
        for (const Variant& v : r)
            cells << (v.IsNull() ? QStringLiteral("<null>") : v.ToString());
        out << cells.join('|');
    }
    return out;
}

} // namespace

TEST(DataSetProvider, ReadsWithParametersAndFieldDefinitions) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select * from T where ID >= :MINIMO order by ID", 0);
    t.cds.ParamByName("minimo").Value = 2; // names match without regard to case
    t.cds.Open();
    EXPECT_EQ(t.cds.RecordCount(), 2);
    EXPECT_EQ(t.cds.FieldByName("NOME").AsString(), "dois");
    EXPECT_TRUE(t.cds.FieldByName("QTD").IsNull());
    const TFieldDef* id = t.cds.FieldDefs.Find("ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->DataType, TFieldType::ftInteger);
    EXPECT_TRUE(id->Required);
    EXPECT_TRUE(id->InKey);
    EXPECT_EQ(t.cds.FieldDefs.Find("NOME")->Size, 20);
    EXPECT_FALSE(t.cds.FieldDefs.Find("NOME")->Required);
    EXPECT_TRUE(t.cds.FieldByName("ID").ProviderFlags.InKey);

    t.cds.Close();
    t.cds.CommandText = "select * from T";
    EXPECT_THROW(t.cds.Open(), EDatabaseError); // the provider takes no command text
    EXPECT_FALSE(t.cds.Active());

    Trio any(*c, "", poAllowCommandText);
    any.cds.CommandText = "update T set QTD = :Q where ID = 1";
    any.cds.ParamByName("Q").Value = 11;
    any.cds.Execute();
    EXPECT_EQ(rows(*c, "select QTD from T where ID = 1"), QStringList{"11"});
}

TEST(DataSetProvider, AppliesInsertEditDeleteInOneCallAllOrNothing) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select ID, NOME, QTD from T order by ID");
    t.cds.Open();
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("UM");
    t.cds.Post();
    t.cds.Next();
    t.cds.Delete(); // 2
    t.cds.Delete(); // 3, then a new row takes its key: the delete must run first
    t.cds.Append();
    t.cds.FieldByName("ID").SetAsInteger(3);
    t.cds.FieldByName("NOME").SetAsString("novo tres");
    t.cds.Post();
    EXPECT_EQ(t.cds.ChangeCount(), 4);
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(t.cds.ChangeCount(), 0);
    EXPECT_EQ(rows(*c, "select ID, NOME, QTD from T order by ID"),
              (QStringList{"1|UM|10", "3|novo tres|<null>"}));

    // One good row and one refused (duplicate key): nothing is written, the log stays.
    t.cds.Append();
    t.cds.FieldByName("ID").SetAsInteger(4);
    t.cds.Post();
    t.cds.Append();
    t.cds.FieldByName("ID").SetAsInteger(1);
    t.cds.Post();
    EXPECT_EQ(t.cds.ApplyUpdates(0), 1);
    EXPECT_EQ(t.cds.ChangeCount(), 2);
    EXPECT_EQ(rows(*c, "select count(*) from T"), QStringList{"2"});
    // Tolerating errors keeps the good row and leaves the refused one in the log.
    EXPECT_EQ(t.cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(t.cds.ChangeCount(), 1);
    EXPECT_EQ(rows(*c, "select ID from T order by ID"), (QStringList{"1", "3", "4"}));
}

// The change log keeps the order of the changes through re-edits, reverts and rows inserted
// and deleted again before the apply, and holds only what is still to be written.
TEST(DataSetProvider, ChangeLogKeepsItsOrderThroughReeditsRevertsAndDroppedInserts) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select ID, NOME from T order by ID");
    t.cds.Open();
    auto edit = [&](int id, const QVariant& newId, const QString& name) {
        ASSERT_TRUE(t.cds.Locate("ID", Variant(id)));
        t.cds.Edit();
        if (newId.isValid())
            t.cds.FieldByName("ID").SetAsInteger(newId.toInt());
        t.cds.FieldByName("NOME").SetAsString(name);
        t.cds.Post();
    };
    auto append = [&](int id, const QString& name) {
        t.cds.Append();
        t.cds.FieldByName("ID").SetAsInteger(id);
        t.cds.FieldByName("NOME").SetAsString(name);
        t.cds.Post();
    };
    ASSERT_TRUE(t.cds.Locate("ID", Variant(3)));
    t.cds.Delete();              // first: frees the key 3
    edit(1, 3, "um vira tres");  // then: takes the key 3 and frees the key 1
    edit(3, {}, "tres de novo"); // edited again: keeps its place in the log
    append(1, "novo um");        // last: takes the key 1
    append(9, "nunca");
    t.cds.Delete(); // inserted and deleted before the apply: nothing to write
    edit(2, {}, "revertido");
    t.cds.RevertRecord();
    EXPECT_EQ(t.cds.ChangeCount(), 3);
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(t.cds.ChangeCount(), 0);
    EXPECT_EQ(rows(*c, "select ID, NOME from T order by ID"),
              (QStringList{"1|novo um", "2|dois", "3|tres de novo"}));

    // Applied rows are read back as unchanged: the next apply writes only the new change.
    edit(2, {}, "DOIS");
    EXPECT_EQ(t.cds.ChangeCount(), 1);
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(rows(*c, "select ID, NOME from T order by ID"),
              (QStringList{"1|novo um", "2|DOIS", "3|tres de novo"}));
    // Cancelled changes leave an empty log.
    edit(1, {}, "cancelado");
    append(7, "cancelado");
    t.cds.CancelUpdates();
    EXPECT_EQ(t.cds.ChangeCount(), 0);
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(rows(*c, "select count(*) from T"), QStringList{"3"});
}

TEST(DataSetProvider, StaleWhereAllIsCountedOrRaisedAndKeyOnlySucceeds) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    auto other = db.Connect();
    Trio t(*c, "select * from T order by ID", poAllowCommandText | poUseQuoteChar);
    t.cds.Open();
    other->ExecuteDirect("update T set QTD = 99 where ID = 1"); // changed meanwhile
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("mudado");
    t.cds.Post();
    t.cds.Next(); // row 2: null values compare with IS NULL
    t.cds.Edit();
    t.cds.FieldByName("QTD").SetAsInteger(2);
    t.cds.Post();
    EXPECT_EQ(t.cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(t.cds.ChangeCount(), 1);
    EXPECT_EQ(rows(*c, "select NOME, QTD from T where ID in (1, 2) order by ID"),
              (QStringList{"um|99", "dois|2"}));

    std::optional<TUpdateKind> kind;
    Variant oldName;
    t.dsp.OnUpdateError = [&](const EUpdateError& e) {
        kind = e.UpdateKind;
        oldName = e.OldValue("NOME");
        throw Exception("Er01: " + e.Message);
    };
    try {
        t.cds.ApplyUpdates(0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Er01: Registro não encontrado ou alterado por outro usuário");
    }
    EXPECT_EQ(kind, TUpdateKind::ukModify);
    EXPECT_EQ(oldName, Variant("um"));
    EXPECT_EQ(t.cds.ChangeCount(), 1);

    t.dsp.UpdateMode = TUpdateMode::upWhereKeyOnly;
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(rows(*c, "select NOME, QTD from T where ID = 1"), QStringList{"mudado|99"});

    // Where-changed: a concurrent change to another column does not matter, to this one does.
    t.dsp.UpdateMode = TUpdateMode::upWhereChanged;
    t.dsp.OnUpdateError = nullptr;
    t.cds.First();
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("de novo");
    t.cds.Post();
    other->ExecuteDirect("update T set QTD = 100 where ID = 1");
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("outra vez");
    t.cds.Post();
    other->ExecuteDirect("update T set NOME = 'alheio' where ID = 1");
    EXPECT_EQ(t.cds.ApplyUpdates(0), 1);
}

TEST(DataSetProvider, KeyModesOnTableWithoutPrimaryKeyRaise) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select * from NOPK");
    t.dsp.UpdateMode = TUpdateMode::upWhereKeyOnly;
    t.cds.Open();
    t.cds.Edit();
    t.cds.FieldByName("B").SetAsString("y");
    t.cds.Post();
    try {
        t.cds.ApplyUpdates(0);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message.contains("não tem chave primária")) << e.Message.toStdString();
    }
    EXPECT_EQ(rows(*c, "select B from NOPK"), QStringList{"x"});
    t.dsp.UpdateMode = TUpdateMode::upWhereAll;
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(rows(*c, "select B from NOPK"), QStringList{"y"});
}

TEST(DataSetProvider, KeyHoldingQuoteMarkNeitherBreaksNorChangesStatements) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    const QString key = "O'Brien'; delete from T; --";
    for (TProviderOptions options : {TProviderOptions(poAllowCommandText),
                                     TProviderOptions(poAllowCommandText | poUseQuoteChar)}) {
        Trio t(*c, "select * from CONTADOR where NOME = :NOME", options);
        t.cds.ParamByName("NOME").Value = key;
        t.cds.Open();
        ASSERT_TRUE(t.cds.IsEmpty());
        t.cds.Append();
        t.cds.FieldByName("NOME").SetAsString(key);
        t.cds.FieldByName("VALOR").SetAsInteger(5);
        t.cds.Post();
        EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
        t.cds.Close();
        t.cds.Open();
        ASSERT_EQ(t.cds.RecordCount(), 1);
        t.cds.Edit();
        t.cds.FieldByName("VALOR").SetAsInteger(6);
        t.cds.Post();
        EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
        EXPECT_EQ(rows(*c, "select NOME, VALOR from CONTADOR order by NOME"),
                  (QStringList{"ENVIO|1", key + "|6"}));
        t.cds.Delete();
        EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
        EXPECT_EQ(rows(*c, "select NOME from CONTADOR"), QStringList{"ENVIO"});
    }
}

TEST(DataSetProvider, ApplyInsideCallersTransaction) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select ID, NOME from T where ID > 100");
    t.cds.Open();
    {
        TTransactionDesc td{1, xilREADCOMMITTED};
        auto guard = c->StartTransaction(td);
        for (int id : {101, 102}) {
            t.cds.Append();
            t.cds.FieldByName("ID").SetAsInteger(id);
            t.cds.Post();
        }
        EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
        EXPECT_EQ(rows(*c, "select count(*) from T where ID > 100"), QStringList{"2"});
        c->Rollback(td);
    }
    EXPECT_EQ(rows(*c, "select count(*) from T where ID > 100"), QStringList{"0"});

    // A failed apply undoes only its own rows; the caller's earlier work stays.
    TTransactionDesc td{2, xilREADCOMMITTED};
    auto guard = c->StartTransaction(td);
    c->ExecuteDirect("insert into T (ID) values (200)");
    t.cds.Close();
    t.cds.Open();
    for (int id : {201, 200}) {
        t.cds.Append();
        t.cds.FieldByName("ID").SetAsInteger(id);
        t.cds.Post();
    }
    EXPECT_EQ(t.cds.ApplyUpdates(0), 1);
    c->Commit(td);
    EXPECT_EQ(rows(*c, "select ID from T where ID > 100"), QStringList{"200"});
}

// One row located by its key needs no savepoint in the caller's transaction: a refused row is
// undone by Firebird itself and the caller's work stays.
TEST(DataSetProvider, SingleRowApplyInsideTheCallersTransactionTakesNoSavepoint) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select ID, NOME from T where ID > 100");
    t.cds.Open();
    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = c->StartTransaction(td);
    c->ExecuteDirect("insert into T (ID, NOME) values (300, 'caller')");
    struct Case {
        int id;
        int failed;
    };
    for (const Case& k : {Case{301, 0}, Case{302, 0}, Case{300, 1}}) {
        const quint64 before = c->Prepares();
        t.cds.Append();
        t.cds.FieldByName("ID").SetAsInteger(k.id);
        t.cds.Post();
        EXPECT_EQ(t.cds.ApplyUpdates(-1), k.failed) << k.id;
        if (k.id != 301) // the first one prepares the insert
            EXPECT_EQ(c->Prepares(), before) << k.id;
        t.cds.CancelUpdates();
    }
    t.cds.Close();
    t.cds.Open();
    ASSERT_TRUE(t.cds.Locate("ID", 301));
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("editado");
    t.cds.Post();
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    c->Commit(td);
    EXPECT_EQ(rows(*c, "select ID || ':' || coalesce(NOME, '') from T where ID >= 300 order by ID"),
              (QStringList{"300:caller", "301:editado", "302:"}));
}

TEST(DataSetProvider, ConcurrentWhereAllUpdateWaitsThenFailsThenSucceedsAfterReread) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c1 = db.Connect();
    auto c2 = db.Connect();
    const char* sql = "select * from CONTADOR where NOME = 'ENVIO'";
    Trio a(*c1, sql), b(*c2, sql);
    a.cds.Open();
    b.cds.Open();

    TTransactionDesc td{1, xilREADCOMMITTED};
    auto guard = c1->StartTransaction(td);
    a.cds.Edit();
    a.cds.FieldByName("VALOR").SetAsInteger(a.cds.FieldByName("VALOR").AsInteger() + 1);
    a.cds.Post();
    ASSERT_EQ(a.cds.ApplyUpdates(0), 0); // holds the row's lock until commit

    b.cds.Edit();
    b.cds.FieldByName("VALOR").SetAsInteger(b.cds.FieldByName("VALOR").AsInteger() + 1);
    b.cds.Post();
    auto applied = std::async(std::launch::async, [&] { return b.cds.ApplyUpdates(0); });
    EXPECT_EQ(applied.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    c1->Commit(td);
    EXPECT_EQ(applied.get(), 1);

    b.cds.Close();
    b.cds.Open();
    EXPECT_EQ(b.cds.FieldByName("VALOR").AsInteger(), 2);
    b.cds.Edit();
    b.cds.FieldByName("VALOR").SetAsInteger(3);
    b.cds.Post();
    EXPECT_EQ(b.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(rows(*c1, "select VALOR from CONTADOR"), QStringList{"3"});
}

TEST(DataSetProvider, NestedDetailFollowsMasterWithCalculatedField) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio m(*c, "select ID, NOME from T order by ID", 0);
    TSQLDataSet sqlITEM;
    sqlITEM.Name = "sqlITEM";
    sqlITEM.SQLConnection = c.get();
    sqlITEM.CommandText = "select ITEMID, ID, DESCR from ITEM where ID = :ID order by ITEMID";
    TDataSource dsMaster(&m.sql);
    sqlITEM.SetDataSource(&dsMaster);

    TClientDataSet cdsITEM;
    cdsITEM.AddField("ITEMID", TFieldType::ftInteger);
    cdsITEM.AddField("DESCR", TFieldType::ftString, 20);
    cdsITEM.AddField("wDESCR", TFieldType::ftString, 30, TFieldKind::fkCalculated);
    cdsITEM.OnCalcFields = [](TDataSet& ds) {
        ds.FieldByName("wDESCR").SetAsString("<" + ds.FieldByName("DESCR").AsString() + ">");
    };
    m.cds.Open();
    cdsITEM.SetDataSetField(&m.cds.FieldByName("sqlITEM"));

    QStringList seen;
    for (m.cds.First(); !m.cds.Eof(); m.cds.Next()) {
        QStringList items;
        for (cdsITEM.First(); !cdsITEM.Eof(); cdsITEM.Next())
            items << cdsITEM.FieldByName("wDESCR").AsString();
        seen << m.cds.FieldByName("ID").AsString() + ":" + items.join(',');
    }
    EXPECT_EQ(seen, (QStringList{"1:<a>,<b>", "2:", "3:<c>"}));

    // A master without rows still gives the detail its fields.
    m.cds.Close();
    EXPECT_FALSE(cdsITEM.Active());
    m.sql.CommandText = "select ID, NOME from T where ID < 0";
    m.cds.Open();
    EXPECT_TRUE(cdsITEM.Active());
    EXPECT_TRUE(cdsITEM.IsEmpty());
    EXPECT_TRUE(cdsITEM.FieldByName("DESCR").IsNull());
}

TEST(DataSetProvider, LostConnectionGivesClearErrorAndDatasetStaysUsable) {
    TestDatabase db;
    db.RunScript(kSchema);
    auto c = db.Connect();
    Trio t(*c, "select ID, NOME from T order by ID");
    t.cds.Open();
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("depois");
    t.cds.Post();

    // Dropped by the server before the apply: the apply connects again and writes.
    db.KillAttachments();
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(rows(*c, "select NOME from T where ID = 1"), QStringList{"depois"});

    // The database down: a clear error, the change kept, and written once it is back.
    t.cds.Edit();
    t.cds.FieldByName("NOME").SetAsString("fora");
    t.cds.Post();
    db.ShutDown();
    try {
        t.cds.ApplyUpdates(0);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_FALSE(e.Message.isEmpty());
    }
    db.BringOnline();
    EXPECT_EQ(t.cds.ChangeCount(), 1);
    EXPECT_EQ(t.cds.State(), dsBrowse);
    EXPECT_EQ(t.cds.FieldByName("NOME").AsString(), "fora");
    EXPECT_EQ(t.cds.ApplyUpdates(0), 0); // the connection opens again
    EXPECT_EQ(rows(*c, "select NOME from T where ID = 1"), QStringList{"fora"});

    // With failed rows tolerated, a connection lost in the middle ends the apply: the rows
    // after it are not written each in a transaction of its own.
    Trio u(*c, "select ID, NOME from T order by ID");
    u.cds.Open();
    u.cds.Edit();
    u.cds.FieldByName("NOME").SetAsString("stale");
    u.cds.Post();
    for (int id : {10, 11}) {
        u.cds.Append();
        u.cds.FieldByName("ID").SetAsInteger(id);
        u.cds.Post();
    }
    db.Connect()->ExecuteDirect("update T set NOME = 'other' where ID = 1");
    u.dsp.OnUpdateError = [&](const EUpdateError&) { // the stale row fails; then the line drops
        db.Connect()->ExecuteDirect(
            "delete from mon$attachments where mon$attachment_id <> current_connection");
    };
    EXPECT_THROW(u.cds.ApplyUpdates(-1), EDatabaseError);
    EXPECT_EQ(rows(*c, "select count(*) from T where ID >= 10"), QStringList{"0"});
}

TEST(DataSetProvider, DetailLinkUndoneWhateverIsDestroyedFirst) {
    // The data source between master and detail goes first, then the detail, then the master:
    // the master must not reach the destroyed detail.
    auto master = std::make_unique<TSQLDataSet>();
    auto source = std::make_unique<TDataSource>(master.get());
    auto detail = std::make_unique<TSQLDataSet>();
    detail->SetDataSource(source.get());
    ASSERT_EQ(master->Details().size(), 1);
    source.reset();
    detail.reset();
    EXPECT_TRUE(master->Details().isEmpty());
    // And the other way round: a master destroyed first leaves the detail unlinked.
    auto source2 = std::make_unique<TDataSource>(master.get());
    auto detail2 = std::make_unique<TSQLDataSet>();
    detail2->SetDataSource(source2.get());
    master.reset();
    EXPECT_EQ(detail2->DataSource(), nullptr);
}
