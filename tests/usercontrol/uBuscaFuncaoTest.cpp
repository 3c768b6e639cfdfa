/*
 * Tests of the function picker on the default user-control rows plus a module, ARQUIVOS, with one
 * function, 18. The fixture shows the picker. Each test drives it only through its widgets and
 * public fields, then checks the statement left in cds.CommandText, the codes and marks shown in
 * the grid, and the picker's result fields. Errors that reach the default display are gathered by
 * CadastroTest.
 */
#include "uBuscaFuncao.h"
#include "CadastroFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {
using TPicker = TfrmBuscaFuncao;

// Column 1 holds the function code, matching the statement's select list.
QList<int> Codigos(TPicker& p) {
    QList<int> codes;
    for (const QString& c : Coluna(p.DBGrid1, 1))
        codes << c.toInt();
    return codes;
}

// Column 3 is Marca. Joining it gives one character per row: "XX  X   " means rows 1, 2 and 5 of
// eight are marked.
QString Marcas(TPicker& p) {
    return Coluna(p.DBGrid1, 3).join(QString());
}
} // namespace

class BuscaFuncaoTest : public CadastroTest {
protected:
    BuscaFuncaoTest() {
        // A second module whose name sorts first, with one function.
        Executar(QStringLiteral("INSERT INTO UCMODULO VALUES (2, 'ARQUIVOS')"));
        // Because ARQUIVOS sorts first by name, function 18 heads the unfiltered list.
        Executar(QStringLiteral("INSERT INTO UCFUNCOES VALUES (18, 'ABRIR ARQUIVOS', 2)"));
        picker = TPicker::Create(&uc);
        picker->show();
    }
    void Filtrar() { QTest::mouseClick(picker->btnFiltrar, Qt::LeftButton); }
    void Tecla(QWidget* w, Qt::Key key) { QTest::keyClick(w, key); }

    std::unique_ptr<TPicker> picker;
};

TEST_F(BuscaFuncaoTest, FiltersCombineModuleCodeNameAndCodesAlreadyGranted) {
    EXPECT_EQ(picker->windowTitle(), "Localizar uma função");
    // An empty first item stands for no module, chosen at start.
    EXPECT_EQ(picker->cbModulo->count(), 3);
    EXPECT_EQ(picker->cbModulo->itemText(0), "");
    EXPECT_EQ(picker->cbModulo->itemText(1), "ARQUIVOS");
    EXPECT_EQ(picker->cbModulo->currentIndex(), 0);
    EXPECT_EQ(picker->DBGrid1->Model().rowCount(), 0);

    struct Case {
        int modulo; // combo index: 0 the empty item (no module)
        QString codigo, nome;
        QList<int> jaTem;
        QString condicao; // after the join
        QList<int> codigos;
    };
    // Each case sets all four filters, so no case inherits its predecessor's. Expected codes
    // follow the order by module name, then function name. Index 2 is the default module, code 1.
    // In both cases with granted codes, the not-in list gets a trailing 0. Index -1 leaves no item
    // chosen and adds no module condition. The quote in D'A is doubled inside the literal.
    const Case cases[] = {
        {0, "", "", {}, "", {18, 6, 1, 14, 12, 16, 10, 7, 3, 8, 4, 9, 2, 5, 15, 13, 17, 11}},
        {2,
         "",
         "USU",
         {2, 3},
         " and A.MODCOD = 1 and A.FUNNOME LIKE ('%USU%') and A.FUNCOD not "
         "in (2,3,0)",
         {1, 14, 16, 10, 4, 5, 15, 17, 11}},
        {0, "7", "", {}, " and A.FUNCOD = 7", {7}},
        {0, "", "ARQ", {18}, " and A.FUNNOME LIKE ('%ARQ%') and A.FUNCOD not in (18,0)", {}},
        {1, "", "", {}, " and A.MODCOD = 2", {18}},
        // Back to no module after one was chosen.
        {0, "", "", {}, "", {18, 6, 1, 14, 12, 16, 10, 7, 3, 8, 4, 9, 2, 5, 15, 13, 17, 11}},
        {-1, "", "D'A", {}, " and A.FUNNOME LIKE ('%D''A%')", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condicao.toStdString());
        picker->cbModulo->setCurrentIndex(c.modulo);
        picker->edFunCod->clear();
        QTest::keyClicks(picker->edFunCod, c.codigo);
        picker->edFunNome->clear();
        QTest::keyClicks(picker->edFunNome, c.nome.toLower()); // turned upper case as typed
        // These are the codes that the not-in condition must exclude.
        picker->lFunJaTem = c.jaTem;
        Filtrar();
        EXPECT_EQ(cds.CommandText,
                  "SELECT B.MODNOME, A.FUNCOD, A.FUNNOME, ' ' as Marca FROM UCFUNCOES A, "
                  "UCMODULO B WHERE A.MODCOD=B.MODCOD" +
                      c.condicao + " order by B.MODNOME, A.FUNNOME");
        EXPECT_EQ(Codigos(*picker), c.codigos);
        // The client dataset is closed after filtering, yet the grid keeps showing the rows.
        EXPECT_FALSE(cds.Active());
        EXPECT_TRUE(picker->btnFiltrar->isEnabled());
    }
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();

    // The code field takes digits only, four at the most.
    picker->edFunCod->clear();
    // Letters and the quote are dropped, and digits past the fourth are refused.
    QTest::keyClicks(picker->edFunCod, "1a2'34567");
    EXPECT_EQ(picker->edFunCod->text(), "1234");
}

TEST_F(BuscaFuncaoTest, MarksByKeysAndDoubleClickAndOkReturnsThemInGridOrder) {
    // Nothing to mark yet: the keys and OK do nothing.
    for (Qt::Key k : {Qt::Key_F4, Qt::Key_F5, Qt::Key_F6})
        Tecla(picker->edFunNome, k);
    // With no rows, OK neither closes the picker nor sets a code.
    QTest::mouseClick(picker->btnOk, Qt::LeftButton);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->wFunCod(), 0);

    QTest::keyClicks(picker->edFunNome, "PERFIL");
    Filtrar();
    ASSERT_EQ(Codigos(*picker), QList<int>({6, 12, 10, 7, 8, 9, 13, 11}));
    Tecla(picker->DBGrid1, Qt::Key_F4); // row 1
    // Up and Down in the name field move the grid's current row. Two down and one up leave index
    // 1.
    Tecla(picker->edFunNome, Qt::Key_Down);
    Tecla(picker->edFunNome, Qt::Key_Down);
    Tecla(picker->edFunNome, Qt::Key_Up);
    EXPECT_EQ(picker->DBGrid1->Model().CurrentRow(), 1);
    Tecla(picker->edFunNome, Qt::Key_F4); // row 2
    // CellPos(4, 0) is row index 4, the fifth row. The click makes it current, and the double
    // click marks it.
    const QPoint linha5 = picker->DBGrid1->CellPos(4, 0);
    QTest::mouseClick(picker->DBGrid1->viewport(), Qt::LeftButton, {}, linha5);
    QTest::mouseDClick(picker->DBGrid1->viewport(), Qt::LeftButton, {}, linha5);
    EXPECT_EQ(Marcas(*picker), "XX  X   ") << erros.join("\n").toStdString();
    Tecla(picker->DBGrid1, Qt::Key_F4); // row 5 again: unmarked
    EXPECT_EQ(Marcas(*picker), "XX      ");
    EXPECT_EQ(picker->DBGrid1->Model().CurrentRow(), 4);
    // F5 marks every row and F6 clears every mark, whichever of these fields has the key.
    Tecla(picker->edFunCod, Qt::Key_F5);
    EXPECT_EQ(Marcas(*picker), "XXXXXXXX");
    EXPECT_EQ(picker->DBGrid1->Model().CurrentRow(), 4); // F5 and F6 keep the position
    Tecla(picker->edFunCod, Qt::Key_F6);
    EXPECT_EQ(Marcas(*picker), "        ");

    // OK without a mark keeps the window open with the whole list.
    QTest::mouseClick(picker->btnOk, Qt::LeftButton);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(Codigos(*picker).size(), 8);
    EXPECT_TRUE(picker->lFunCod.isEmpty());

    // A new filter clears the marks.
    Tecla(picker->DBGrid1, Qt::Key_F4);
    // Filtering again rebuilds the rows and drops the mark just set.
    Filtrar();
    EXPECT_EQ(Marcas(*picker), "        ");

    picker->DBGrid1->Model().SetCurrentRow(6);
    Tecla(picker->DBGrid1, Qt::Key_F4);
    picker->DBGrid1->Model().SetCurrentRow(1);
    Tecla(picker->DBGrid1, Qt::Key_F4);
    picker->DBGrid1->Model().SetCurrentRow(3);
    // Rows at indexes 6 and 1 are marked, and the current row is index 3. lFunCod lists the marked
    // codes in grid order, 12 at index 1 and 13 at index 6. wFunCod is the current row's code, 7.
    Tecla(picker->DBGrid1, Qt::Key_Return); // Enter in the grid is OK
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(picker->result(), QDialog::Accepted);
    EXPECT_EQ(picker->lFunCod, QList<int>({12, 13}));
    EXPECT_EQ(picker->wFunCod(), 7);
}

TEST_F(BuscaFuncaoTest, CancelAndEscReturnNothingEnterMovesThroughTheFilter) {
    Filtrar();
    Tecla(picker->DBGrid1, Qt::Key_F5);
    // Cancel must clear values set by hand beforehand, both the single code and the list.
    picker->SetwFunCod(5);
    picker->lFunCod = {1};
    QTest::mouseClick(picker->btnCancelar, Qt::LeftButton);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(picker->lFunCod.isEmpty());
    EXPECT_EQ(picker->wFunCod(), 0);

    picker->show();
    picker->activateWindow();
    // The hidden picker is shown and made active again so that key presses reach the focused
    // field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker.get()));
    picker->edFunCod->setFocus();
    // Return in the code field moves focus to the name field instead of closing the picker.
    Tecla(picker->edFunCod, Qt::Key_Return);
    EXPECT_TRUE(picker->edFunNome->hasFocus());
    EXPECT_TRUE(picker->isVisible());
    Tecla(picker->edFunNome, Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(picker->result(), QDialog::Rejected);
}
