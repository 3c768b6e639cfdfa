/*
 * Tests for the corporate module's branch register. They check which branches each list holds,
 * that a branch is readmitted into the loop by its id, and the quick search over branch names.
 */
#include "ClientFixture.h"
#include "uDMVEXACorp.h"

namespace {
// The data set is reopened so the list reflects the database now, in the order the query returns.
QList<int> Ids(TClientDataSet& cds) {
    cds.Close();
    cds.Open();
    QList<int> ids;
    for (cds.First(); !cds.Eof(); cds.Next())
        ids.append(cds.FieldByName("A1_ID").AsInteger());
    return ids;
}
} // namespace

using DMVEXACorpTest = HeadquartersTest;

TEST_F(DMVEXACorpTest, BranchListsAndReadmission) {
    corp.RunScript(
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_SYNC_HABILITADO, A1_ERROS) values (1, 'h', "
        "'S', 3);\n"
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_SYNC_HABILITADO, A1_ERROS) values (2, 'h', "
        "'S', 4);\n"
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_SYNC_HABILITADO, A1_ERROS) values (3, 'h', "
        "'N', 0);\n"
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_SYNC_HABILITADO, A1_ERROS) values (4, '', "
        "'S', 0);\n"
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_SYNC_HABILITADO, A1_ERROS) values (5, null, "
        "'S', 0);\n"
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_SYNC_HABILITADO, A1_ERROS) values (999, "
        "'h', 'S', 0);\n");
    TDMVEXACorp dm;
    // Branches 3 (disabled), 4 (empty link) and 5 (null link) are left out.
    EXPECT_EQ(Ids(dm.cdsCadFilial), QList<int>({1, 2, 999}));
    // Branch 2, with 4 errors, and branch 999 are left out of the loop.
    EXPECT_EQ(Ids(dm.cdsCadFilialLoop), QList<int>({1}));

    // Ids with no row, zero and negative ones included, raise nothing.
    for (int id : {0, -1, 77})
        EXPECT_NO_THROW(dm.AtivarFilial(id));
    dm.AtivarFilial(2);
    EXPECT_EQ(Ids(dm.cdsCadFilialLoop), QList<int>({1, 2}));
    EXPECT_FALSE(dm.SQLVEXACorp.InTransaction());
    auto c = corp.Connect();
    EXPECT_EQ(c->Execute("select count(*) from CADFILIAL").Rows[0][0].ToInt(), 6);
    // The sum falls from 7 to 3 and the count stays 6, so readmission set branch 2's errors to
    // zero without adding a row.
    EXPECT_EQ(c->Execute("select sum(A1_ERROS) from CADFILIAL").Rows[0][0].ToInt(), 3);
}

TEST_F(DMVEXACorpTest, QuickSearchOverTheBranchRegister) {
    corp.RunScript("insert into CADFILIAL (A1_ID, A1_RAZAO) values (7, 'FILIAL SETE');");
    TDMVEXACorp dm;
    EXPECT_EQ(dm.BrFilial.ExisteValorLista(7).ToString(), "FILIAL SETE");
    // The grid has three columns: the second is titled and the third is hidden.
    ASSERT_EQ(dm.BrFilial.ColunasGrid().Count(), 3);
    EXPECT_EQ(dm.BrFilial.ColunasGrid()[1].TitleCaption(), QStringLiteral("Razão Social"));
    EXPECT_FALSE(dm.BrFilial.ColunasGrid()[2].Visible);
}
