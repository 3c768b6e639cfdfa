// The grid model reads the rows it shows without moving the dataset's cursor: a change costs
// the same whatever the number of rows, and scroll events and Eof/Bof stay the dataset's own.
#include "dataset/ClientDataSet.h"
#include "ui/DBGrid.h"

#include <gtest/gtest.h>

namespace {

void makeRows(TClientDataSet& cds, int count) {
    cds.FieldDefs.Add("ID", TFieldType::ftInteger, 0, true);
    cds.FieldDefs.Add("NOME", TFieldType::ftString, 20);
    cds.CreateDataSet();
    for (int i = 1; i <= count; ++i) {
        cds.Append();
        cds.FieldByName("ID").SetAsInteger(i);
        cds.FieldByName("NOME").SetAsString(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')));
        cds.Post();
    }
    cds.First();
}

QStringList shown(const TDataSetTableModel& m, int column) {
    QStringList texts;
    for (int r = 0; r < m.rowCount(); ++r)
        texts << m.data(m.index(r, column)).toString();
    return texts;
}

TDBGridColumns idAndName() {
    TDBGridColumns columns;
    columns.Add("ID");
    columns.Add("NOME");
    return columns;
}

} // namespace

TEST(DataSetTableModel, FollowsTheDataSetWithoutMovingItsCursor) {
    TClientDataSet cds;
    makeRows(cds, 200);
    int scrolls = 0;
    cds.AfterScroll = [&](TDataSet&) { ++scrolls; };

    TDBGrid grid;
    grid.SetColumns(idAndName());
    grid.SetDataSet(&cds);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(grid.Model().rowCount(), 200);
    EXPECT_EQ(shown(grid.Model(), 1).mid(0, 2), QStringList({"n001", "n002"}));

    // Each move is one scroll event, not one per row shown.
    cds.Next();
    cds.Next();
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(grid.Model().CurrentRow(), 2);
    cds.Last();
    EXPECT_TRUE(cds.Eof());
    cds.First();
    EXPECT_TRUE(cds.Bof());
    EXPECT_EQ(scrolls, 4);

    // Order, new rows and edits reach the model; a row being edited waits for its post.
    cds.IndexDefs.Add("idxDesc", "NOME", ixDescending);
    cds.SetIndexName("idxDesc");
    EXPECT_EQ(shown(grid.Model(), 0).first(), "200");
    cds.SetIndexName(QString());
    cds.Append();
    cds.FieldByName("ID").SetAsInteger(201);
    cds.FieldByName("NOME").SetAsString("novo");
    EXPECT_EQ(grid.Model().rowCount(), 200);
    cds.Post();
    EXPECT_EQ(grid.Model().rowCount(), 201);
    EXPECT_EQ(shown(grid.Model(), 1).last(), "novo");
    EXPECT_EQ(grid.Model().CurrentRow(), 200);
    cds.First();
    cds.Edit();
    cds.FieldByName("NOME").SetAsString("mudado");
    EXPECT_EQ(shown(grid.Model(), 1).first(), "n001");
    cds.Post();
    EXPECT_EQ(shown(grid.Model(), 1).first(), "mudado");

    // Clicking a row moves the cursor; closing empties the grid.
    grid.Model().SetCurrentRow(5);
    EXPECT_EQ(cds.RecNo(), 6);
    cds.Close();
    EXPECT_EQ(grid.Model().rowCount(), 0);
    EXPECT_EQ(grid.Model().CurrentRow(), -1);
}

TEST(DataSetTableModel, ReadRecordLeavesTheCursorAndRejectsPositionsOutside) {
    TClientDataSet cds;
    makeRows(cds, 3);
    cds.Next();
    QString nome;
    cds.ReadRecord(3, [&] { nome = cds.FieldByName("NOME").AsString(); });
    EXPECT_EQ(nome, "n003");
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(cds.FieldByName("NOME").AsString(), "n002");
    EXPECT_THROW(cds.ReadRecord(0, [] {}), EDatabaseError);
    EXPECT_THROW(cds.ReadRecord(4, [] {}), EDatabaseError);
    cds.Close();
    EXPECT_THROW(cds.ReadRecord(1, [] {}), EDatabaseError);
}
