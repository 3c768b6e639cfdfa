// Client datasets without a database: local tables, navigation, editing rules, conversions,
// locate, sorting, filters, bookmarks, calculated fields and copies.
#include "dataset/ClientDataSet.h"
#include "FbTest.h"

#include <gtest/gtest.h>

namespace {

// A local table of people: ID integer (required), NOME string 20, VALOR numeric(9,2), DT date.
void makePeople(TClientDataSet& cds, const QList<std::tuple<int, QString, QString>>& rows) {
    cds.FieldDefs.Add("ID", TFieldType::ftInteger, 0, true);
    cds.FieldDefs.Add("NOME", TFieldType::ftString, 20);
    cds.FieldDefs.Add("VALOR", TFieldType::ftFMTBcd, 0).Scale = 2;
    cds.FieldDefs.Add("DT", TFieldType::ftDate);
    cds.CreateDataSet();
    for (const auto& [id, nome, valor] : rows) {
        cds.Append();
        cds.FieldByName("ID").SetAsInteger(id);
        cds.FieldByName("NOME").SetAsString(nome);
        cds.FieldByName("VALOR").SetAsString(valor);
        cds.Post();
    }
    cds.MergeChangeLog();
    cds.First();
}

QStringList column(TClientDataSet& cds, const char* field) {
    QStringList out;
    for (cds.First(); !cds.Eof(); cds.Next())
        out << cds.FieldByName(field).AsString();
    return out;
}

} // namespace

TEST(ClientDataSet, EmptyDatasetReadsNullAndPostOutsideEditRaises) {
    TClientDataSet cds;
    makePeople(cds, {});
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_TRUE(cds.Eof());
    EXPECT_TRUE(cds.FieldByName("nome").IsNull()); // case-insensitive, null on empty
    EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 0);
    EXPECT_THROW(cds.Post(), EDatabaseError);
    EXPECT_THROW(cds.Edit(), EDatabaseError);
    EXPECT_THROW(cds.FieldByName("ID").SetAsInteger(1), EDatabaseError); // browse mode
    cds.Append();
    EXPECT_THROW(cds.Post(), EDatabaseError); // required ID missing
    EXPECT_EQ(cds.State(), dsInsert);
    cds.FieldByName("ID").SetAsInteger(1);
    cds.Post();
    EXPECT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.ChangeCount(), 1);
}

TEST(ClientDataSet, MissingFieldAndBadValuesGiveClearErrorsAndLeaveDatasetUsable) {
    TClientDataSet cds;
    cds.Name = "cdsPessoas";
    makePeople(cds, {{1, "Ana", "10.50"}});
    try {
        cds.FieldByName("NAOEXISTE");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, "cdsPessoas: Campo 'NAOEXISTE' não encontrado");
    }
    EXPECT_EQ(cds.FindField("NAOEXISTE"), nullptr);

    cds.Edit();
    struct Case {
        const char* field;
        const char* text;
    } bad[] = {{"ID", "abc"},
               {"ID", "1.5"},
               {"ID", "99999999999"},
               {"VALOR", "1,5"},
               {"DT", "31/12/2024"},
               {"DT", "2024-02-30"},
               {"NOME", "a name much longer than twenty"}};
    for (const Case& c : bad) {
        try {
            cds.FieldByName(c.field).SetAsString(c.text);
            ADD_FAILURE() << c.field << " took " << c.text;
        } catch (const EConvertError& e) {
            EXPECT_TRUE(e.Message.contains(c.field)) << e.Message.toStdString();
        }
    }
    EXPECT_EQ(cds.State(), dsEdit); // still editing, values untouched
    EXPECT_EQ(cds.FieldByName("VALOR").AsString(), "10.5");
    cds.FieldByName("VALOR").SetAsString("12.345"); // rounds to the column's scale
    cds.FieldByName("DT").SetAsString("2024-02-29");
    cds.FieldByName("ID").SetAsString(" 7 ");
    // Sizes count characters: twenty, one of them outside the basic plane (two code units).
    const QString twenty = QString(19, 'a') + QString::fromUcs4(U"\U0001F600", 1);
    cds.FieldByName("NOME").SetAsString(twenty);
    cds.Post();
    EXPECT_EQ(cds.FieldByName("NOME").AsString(), twenty);
    EXPECT_EQ(cds.FieldByName("VALOR").AsDecimal(), (TDecimal{1235, 2}));
    EXPECT_EQ(cds.FieldByName("DT").AsDate(), QDate(2024, 2, 29));
    EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 7);
    cds.Edit();
    cds.FieldByName("DT").SetAsString(""); // empty text clears a typed field
    cds.Post();
    EXPECT_TRUE(cds.FieldByName("DT").IsNull());
}

TEST(ClientDataSet, InsertAppendDeleteAndAfterInsertThatRaisesAborts) {
    TClientDataSet cds;
    makePeople(cds, {{1, "A", "1"}, {2, "B", "2"}, {3, "C", "3"}});
    int next = 10;
    cds.AfterInsert = [&](TDataSet& ds) { ds.FieldByName("ID").SetAsInteger(next++); };
    cds.Next(); // on B
    cds.Insert();
    cds.FieldByName("NOME").SetAsString("X");
    cds.Post();
    EXPECT_EQ(column(cds, "NOME"), (QStringList{"A", "X", "B", "C"}));
    EXPECT_EQ(column(cds, "ID"), (QStringList{"1", "10", "2", "3"}));

    cds.AfterInsert = [](TDataSet&) { throw Exception("no key"); };
    EXPECT_THROW(cds.Append(), Exception);
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecordCount(), 4);

    // Deleting while walking: the next record becomes current; deleting the last ends the walk.
    for (cds.First(); !cds.Eof();)
        if (cds.FieldByName("ID").AsInteger() % 2 == 0)
            cds.Next();
        else
            cds.Delete();
    EXPECT_EQ(column(cds, "ID"), (QStringList{"10", "2"}));
    EXPECT_EQ(cds.ChangeCount(), 3); // two deletions and the insertion
    cds.CancelUpdates();
    EXPECT_EQ(column(cds, "ID"), (QStringList{"1", "2", "3"}));
}

// A closed dataset keeps none of its values: a long text written through it is freed with the
// rows, whether it was posted or its edit was still open when the dataset closed.
TEST(ClientDataSet, ClosingReleasesPostedAndPendingValues) {
    for (const bool post : {true, false}) {
        TClientDataSet cds;
        makePeople(cds, {{1, "Ana", "1"}});
        QString nome = QString(QStringLiteral("Bia")).repeated(2); // shared, not copied, when set
        cds.Edit();
        cds.FieldByName("NOME").SetAsString(nome);
        if (post)
            cds.Post();
        ASSERT_FALSE(nome.isDetached()) << "the dataset holds the text while open";
        cds.Close();
        EXPECT_TRUE(nome.isDetached()) << (post ? "posted" : "pending edit");
    }
}

TEST(ClientDataSet, LocateIndexFilterAndBookmarks) {
    TClientDataSet cds;
    makePeople(cds, {{1, "beta", "5"}, {2, "Alfa", "7.5"}, {3, "gama", "1"}, {4, "ALFREDO", "2"}});

    EXPECT_FALSE(cds.Locate("NOME", "alf"));
    EXPECT_FALSE(cds.Locate("NOME", "alf", loPartialKey));
    EXPECT_TRUE(cds.Locate("NOME", "alf", loPartialKey | loCaseInsensitive));
    EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 2);
    EXPECT_TRUE(cds.Locate("NOME", "alfredo", loCaseInsensitive));
    EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 4);
    EXPECT_TRUE(cds.Locate("ID", "3")); // text key for an integer field
    EXPECT_EQ(cds.FieldByName("NOME").AsString(), "gama");
    EXPECT_THROW(cds.Locate("ID", "x"), EConvertError);
    EXPECT_EQ(cds.FieldByName("NOME").AsString(), "gama"); // position kept

    const TBookmark mark = cds.GetBookmark();
    cds.IndexDefs.Add("idxDesc", "VALOR", ixDescending);
    cds.SetIndexName("idxDesc");
    EXPECT_EQ(column(cds, "ID"), (QStringList{"2", "1", "4", "3"}));
    cds.SetIndexFieldNames("VALOR");
    EXPECT_EQ(cds.IndexName(), "");
    EXPECT_EQ(column(cds, "ID"), (QStringList{"3", "4", "1", "2"}));
    EXPECT_THROW(cds.SetIndexName("nope"), EDatabaseError);
    cds.GotoBookmark(mark);
    EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 3);

    cds.SetFilter("VALOR >= 2 and NOME <> 'beta'");
    cds.SetFiltered(true);
    EXPECT_EQ(column(cds, "ID"), (QStringList{"4", "2"}));
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_FALSE(cds.BookmarkValid(mark)); // hidden by the filter
    EXPECT_THROW(cds.GotoBookmark(mark), EDatabaseError);
    struct Case {
        const char* filter;
        QStringList ids;
    } cases[] = {{" NOME = 'gama'", {"3"}},
                 {"upper(NOME) like 'ALF%'", {"4", "2"}},
                 {"not (ID = 1 or ID = 2)", {"3", "4"}},
                 {"DT is null and ID > 3", {"4"}},
                 {"NOME = 'O''Brien'", {}}};
    for (const Case& c : cases) {
        cds.SetFilter(c.filter);
        EXPECT_EQ(column(cds, "ID"), c.ids) << c.filter;
    }
    EXPECT_THROW(cds.SetFilter("NOME = 'open"), Exception);
    EXPECT_THROW(cds.SetFilter("NOPE = 1"), EDatabaseError);
    EXPECT_EQ(cds.Filter(), "NOME = 'O''Brien'"); // the last good filter stays
    cds.SetFiltered(false);
    EXPECT_EQ(cds.RecordCount(), 4);
}

TEST(ClientDataSet, FilterOnLocallyEditedMarkColumn) {
    TClientDataSet cds;
    cds.FieldDefs.Add("FUNCOD", TFieldType::ftInteger);
    cds.FieldDefs.Add("Marca", TFieldType::ftFixedChar, 1);
    cds.CreateDataSet();
    for (int i = 1; i <= 4; ++i) {
        cds.Append();
        cds.FieldByName("FUNCOD").SetAsInteger(i);
        cds.FieldByName("Marca").SetAsString(i % 2 ? "X" : " ");
        cds.Post();
    }
    cds.SetFilter(" Marca = 'X'");
    cds.SetFiltered(false);
    cds.SetFiltered(true);
    EXPECT_EQ(column(cds, "FUNCOD"), (QStringList{"1", "3"}));
}

TEST(ClientDataSet, CalculatedFieldAndCopyOfWholeData) {
    TClientDataSet cds;
    cds.AddField("ID", TFieldType::ftInteger);
    cds.AddField("MSG", TFieldType::ftMemo);
    cds.AddField("wMSG", TFieldType::ftString, 5, TFieldKind::fkCalculated);
    cds.OnCalcFields = [](TDataSet& ds) {
        ds.FieldByName("wMSG").SetAsString(ds.FieldByName("MSG").AsString());
    };
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName("ID").SetAsInteger(1);
    cds.FieldByName("MSG").SetAsString("a long message");
    cds.Post();
    EXPECT_EQ(cds.FieldByName("wMSG").AsString(), "a lon"); // holds what fits

    TClientDataSet copy;
    copy.SetData(cds.Data());
    EXPECT_EQ(copy.FieldCount(), 2); // calculated values stay with the source
    EXPECT_EQ(copy.FieldByName("MSG").AsString(), "a long message");
    EXPECT_EQ(copy.ChangeCount(), 0);
    copy.Edit();
    copy.FieldByName("MSG").SetAsString("changed");
    copy.Post();
    EXPECT_EQ(cds.FieldByName("MSG").AsString(), "a long message"); // independent

    TClientDataSet persistent; // declared fields take the matching columns only
    persistent.AddField("MSG", TFieldType::ftMemo);
    persistent.CopyDataSet(copy);
    EXPECT_EQ(persistent.FieldCount(), 1);
    EXPECT_EQ(persistent.FieldByName("MSG").AsString(), "changed");
}

// Post keeps the view it can keep (edits and appends of a plain view) and rebuilds it when a
// filter or an order may move or hide the record; either way the posted record is current.
TEST(ClientDataSet, PostLeavesThePostedRecordCurrentInEveryView) {
    struct Case {
        const char* index;
        const char* filter;
        QStringList order; // NOME after editing Bia to Zeca and appending Caio
        QString current;   // after the append (a hidden record leaves the cursor where it was)
    };
    for (const Case& k : {Case{"", "", {"Ana", "Zeca", "Duda", "Caio"}, "Caio"},
                          Case{"NOME", "", {"Ana", "Caio", "Duda", "Zeca"}, "Caio"},
                          Case{"", "NOME <> 'Caio'", {"Ana", "Zeca", "Duda"}, "Zeca"}}) {
        TClientDataSet cds;
        makePeople(cds, {{1, "Ana", "1"}, {2, "Bia", "2"}, {3, "Duda", "3"}});
        cds.SetIndexFieldNames(k.index);
        cds.SetFilter(k.filter);
        cds.SetFiltered(true);
        ASSERT_TRUE(cds.Locate("ID", 2));
        cds.Edit();
        cds.FieldByName("NOME").SetAsString("Zeca");
        cds.Post();
        EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 2) << k.index << k.filter;
        cds.Append();
        cds.FieldByName("ID").SetAsInteger(4);
        cds.FieldByName("NOME").SetAsString("Caio");
        cds.Post();
        EXPECT_EQ(cds.FieldByName("NOME").AsString(), k.current) << k.index << k.filter;
        EXPECT_EQ(cds.RecordCount(), k.order.size());
        EXPECT_EQ(column(cds, "NOME"), k.order) << k.index << k.filter;
    }
}
