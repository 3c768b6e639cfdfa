/*
 * Drives the quick-search dialog TfBuscaRapidaForm over the CLIENTES fixture. It checks the SQL
 * the dialog writes into the client dataset, the rows and status it shows, navigation by keys and
 * mouse, and each way of closing with the values handed back to TBuscaRapida. It also covers
 * title-click sorting, caching of the last search, error display and sizing. Open shows a form
 * directly for non-modal checks. ShowModal queues the user's actions on a zero-delay timer so they
 * run inside showFormBusca's modal loop, then checks that the dialog is gone and the dataset
 * closed.
 */
#include "uBuscaRapidaForm.h"
#include "BuscaRapidaFixture.h"
#include "core/Application.h"
#include "ui/DesignScale.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {
using TForm = TfBuscaRapidaForm;

// The grid's rows as shown: one column's texts in display order.
QStringList Shown(TForm& f, int column = 1) {
    // Reads the grid model rather than the dataset, so the order shown is the one the applied
    // index gives.
    QStringList texts;
    auto& m = f.DBGrid1->Model();
    for (int r = 0; r < m.rowCount(); ++r)
        texts << m.data(m.index(r, column)).toString();
    return texts;
}

void ClickTitle(TForm& f, int column) {
    // TitlePos gives the point of that column's title; the click goes to the header viewport,
    // which receives the mouse input.
    QTest::mouseClick(f.DBGrid1->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      f.DBGrid1->TitlePos(column));
}

void Key(TForm& f, Qt::Key key) {
    // Keys go to the search edit, where the dialog handles Enter, the arrows, Esc and Delete.
    QTest::keyClick(f.edCampoLista, key);
}
} // namespace

class BuscaRapidaFormTest : public BuscaRapidaTest {
protected:
    std::unique_ptr<TForm> Open() {
        // The test owns this form and destroys it itself; no modal loop runs.
        auto f = TForm::Create(busca, busca.ColunasGrid());
        f->show();
        return f;
    }
    // Runs showFormBusca with the user's actions on the modal dialog.
    void ShowModal(const std::function<void(TForm&)>& actions) {
        // The timer fires inside the modal loop that showFormBusca starts, where fBuscaRapidaForm
        // is the dialog being shown.
        QTimer::singleShot(0, [&] {
            TForm* f = fBuscaRapidaForm;
            ASSERT_NE(f, nullptr);
            actions(*f);
            if (f->isVisible()) // a step that did not close the dialog must not hang the test
                f->done(0);
        });
        busca.showFormBusca();
        // Once the dialog has closed, the global pointer is cleared and the result dataset is
        // closed.
        EXPECT_EQ(fBuscaRapidaForm, nullptr);
        EXPECT_FALSE(cds.Active());
    }
};

TEST_F(BuscaRapidaFormTest, ButtonSearchListsEveryRowInSearchColumnOrder) {
    int afterOpen = 0;
    // Counts the openings of the result; every search must fire the event once, with the component
    // as its sender.
    busca.onAfterOpen = [&](TBuscaRapida& sender) {
        EXPECT_EQ(&sender, &busca);
        ++afterOpen;
    };
    auto f = Open();
    EXPECT_EQ(f->windowTitle(), "Busca");
    EXPECT_EQ(f->lbCampoLista->text(), "Nome");
    EXPECT_EQ(f->StatusPanel->text(), "0 Registros Encontrados");
    EXPECT_EQ(f->DBGrid1->Model().headerData(2, Qt::Horizontal).toString(), "CIDADE");

    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    // With an empty edit only the fixed '1=1' condition is used. The columns carry the alias A,
    // and rows are ordered by the list field. Byte order puts the lower-case 'ana maria' last.
    EXPECT_EQ(cds.CommandText,
              "SELECT A.CODIGO, A.NOME, A.CIDADE FROM CLIENTES A WHERE 1=1   Order by NOME");
    EXPECT_EQ(Shown(*f),
              QStringList({"Ana Souza", "Beatriz Ana", "Carlos", "D'Avila Bruno", "ana maria"}));
    EXPECT_EQ(f->StatusPanel->text(), "5 Registros Encontrados");
    EXPECT_EQ(afterOpen, 1);
    EXPECT_EQ(f->DBGrid1->Model().CurrentRow(), 0);
    EXPECT_TRUE(f->sbBusca->isEnabled());

    // The default filter goes after the typed condition.
    busca.FiltroDefault = QStringLiteral("and A.ATIVO = 'S'");
    // Typed 'C' becomes Lower(...) LIKE('c%') because the case option is off. Carlos is the only C
    // name and is inactive, so the default filter leaves zero rows.
    QTest::keyClicks(f->edCampoLista, "C");
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    EXPECT_EQ(cds.CommandText, "SELECT A.CODIGO, A.NOME, A.CIDADE FROM CLIENTES A WHERE 1=1  AND "
                               "Lower(A.NOME) LIKE('c%')  and A.ATIVO = 'S' Order by NOME");
    EXPECT_EQ(f->StatusPanel->text(), "0 Registros Encontrados");
    EXPECT_EQ(afterOpen, 2);
}

TEST_F(BuscaRapidaFormTest, TypedTextCaseOptionAndPercent) {
    struct Case {
        QString typed;
        bool caseSensitive;
        QString condition;
        QStringList names;
    };
    // Without the case option both sides are lowered; with it the text is used as typed. A typed %
    // stays a wildcard before the appended one, and quotes are doubled so the typed text stays
    // inside the literal.
    const Case cases[] = {
        {"ANA", false, " AND Lower(A.NOME) LIKE('ana%') ", {"Ana Souza", "ana maria"}},
        {"ANA", true, " AND A.NOME LIKE('ANA%') ", {}},
        {"Ana", true, " AND A.NOME LIKE('Ana%') ", {"Ana Souza"}},
        {"%ana",
         false,
         " AND Lower(A.NOME) LIKE('%ana%') ",
         {"Ana Souza", "Beatriz Ana", "ana maria"}},
        {"d'av", false, " AND Lower(A.NOME) LIKE('d''av%') ", {"D'Avila Bruno"}},
        {"x') or 1=1 --", false, " AND Lower(A.NOME) LIKE('x'') or 1=1 --%') ", {}},
    };
    auto f = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Delete empties the edit, so each case's text is typed alone.
        Key(*f, Qt::Key_Delete);
        // The checkbox is clicked on its left side, where the box is, and only when its state
        // differs from the case's.
        if (f->ckbDiferenciarMaiusMinusc->isChecked() != c.caseSensitive)
            QTest::mouseClick(f->ckbDiferenciarMaiusMinusc, Qt::LeftButton, {},
                              QPoint(5, f->ckbDiferenciarMaiusMinusc->height() / 2));
        ASSERT_EQ(f->ckbDiferenciarMaiusMinusc->isChecked(), c.caseSensitive);
        QTest::keyClicks(f->edCampoLista, c.typed);
        QTest::mouseClick(f->sbBusca, Qt::LeftButton);
        EXPECT_EQ(cds.CommandText, "SELECT A.CODIGO, A.NOME, A.CIDADE FROM CLIENTES A WHERE 1=1 " +
                                       c.condition + "  Order by NOME");
        EXPECT_EQ(Shown(*f), c.names);
        EXPECT_EQ(f->StatusPanel->text(),
                  QString::number(c.names.size()) + " Registros Encontrados");
    }
}

TEST_F(BuscaRapidaFormTest, EnterSearchesArrowsMoveEnterConfirms) {
    // The preset key 99 matches no customer; a confirmed choice must replace it.
    busca.ValorChave = Variant(99);
    ShowModal([&](TForm& f) {
        Key(f, Qt::Key_Return); // no result yet: searches
        EXPECT_EQ(f.StatusPanel->text(), "5 Registros Encontrados");
        EXPECT_TRUE(f.isVisible());
        // Down, Down, Up from row 0 leaves row 1, which is Beatriz Ana (key 12) in name order.
        Key(f, Qt::Key_Down);
        Key(f, Qt::Key_Down);
        Key(f, Qt::Key_Up);
        EXPECT_EQ(cds.FieldByName("NOME").AsString(), "Beatriz Ana");
        EXPECT_EQ(f.DBGrid1->Model().CurrentRow(), 1);
        EXPECT_EQ(f.DBGrid1->currentIndex().row(), 1);
        Key(f, Qt::Key_Return); // a current row: confirms
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(f.wValorChaveEscolhido(), Variant(12));
    });
    // After the dialog closes, the component holds the chosen key and its list value.
    EXPECT_EQ(busca.ValorChave, Variant(12));
    EXPECT_EQ(busca.ValorLista, Variant("Beatriz Ana"));
    // The values were read again from the table by the chosen key.
    EXPECT_EQ(cds.CommandText,
              "SELECT A.CODIGO,  A.NOME FROM CLIENTES A WHERE A.CODIGO = '12'   Order by NOME");
}

TEST_F(BuscaRapidaFormTest, TypingMovesToPrefixAndClickingARowFollows) {
    auto f = Open();
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    // Typing moves the cursor to the first row whose name starts with the text, case aside: 'CA'
    // finds Carlos at row 2.
    QTest::keyClicks(f->edCampoLista, "CA");
    EXPECT_EQ(cds.FieldByName("NOME").AsString(), "Carlos");
    EXPECT_EQ(f->DBGrid1->Model().CurrentRow(), 2);
    QTest::keyClicks(f->edCampoLista, "x"); // no row starts with "cax": the cursor stays
    EXPECT_EQ(cds.FieldByName("NOME").AsString(), "Carlos");

    // A click on row 3's name cell makes that row current in the dataset: D'Avila Bruno, key 3.
    QTest::mouseClick(f->DBGrid1->viewport(), Qt::LeftButton, {}, f->DBGrid1->CellPos(3, 1));
    EXPECT_EQ(cds.FieldByName("CODIGO").AsInteger(), 3);
}

TEST_F(BuscaRapidaFormTest, WaysOfClosing) {
    struct Case {
        const char* name;
        std::function<void(TForm&)> close;
        Variant chave, lista;
    };
    // Esc clears both values, and the close box keeps the values set before. Delete before closing
    // clears them, and a double click confirms the clicked row.
    const Case cases[] = {
        {"Esc", [](TForm& f) { Key(f, Qt::Key_Escape); }, Variant(), Variant()},
        {"Esc from the grid", [](TForm& f) { QTest::keyClick(f.DBGrid1, Qt::Key_Escape); },
         Variant(), Variant()},
        {"close box", [](TForm& f) { f.close(); }, Variant(99), Variant("antes")},
        {"close box after Delete",
         [](TForm& f) {
             QTest::keyClick(f.DBGrid1, Qt::Key_Delete);
             EXPECT_EQ(f.StatusPanel->text(), "0 Registros Encontrados");
             EXPECT_FALSE(f.DBGrid1->DataSet()->Active());
             f.close();
         },
         Variant(), Variant()},
        {"double click",
         [](TForm& f) {
             const QPoint cell = f.DBGrid1->CellPos(3, 1);
             QTest::mouseClick(f.DBGrid1->viewport(), Qt::LeftButton, {}, cell);
             QTest::mouseDClick(f.DBGrid1->viewport(), Qt::LeftButton, {}, cell);
         },
         Variant(3), Variant("D'Avila Bruno")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        busca.ValorChave = Variant(99);
        busca.ValorLista = Variant("antes");
        // -1 is no case's expected value, so the check fails if the actions never ran.
        Variant escolhido = Variant(-1);
        ShowModal([&](TForm& f) {
            QTest::mouseClick(f.sbBusca, Qt::LeftButton);
            c.close(f);
            EXPECT_FALSE(f.isVisible());
            escolhido = f.wValorChaveEscolhido();
        });
        EXPECT_EQ(busca.ValorChave, c.chave);
        EXPECT_EQ(busca.ValorLista, c.lista);
        // Only the double click leaves a chosen key on the form; every other way leaves it empty,
        // even where the component keeps 99.
        EXPECT_EQ(escolhido, c.chave == Variant(3) ? Variant(3) : Variant());
    }
}

TEST_F(BuscaRapidaFormTest, TitleClicksSortAscendingDescendingAscending) {
    auto f = Open();
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    const QStringList asc = {"Ana Souza", "Beatriz Ana", "Carlos", "D'Avila Bruno", "ana maria"};
    QStringList desc = asc;
    std::reverse(desc.begin(), desc.end());
    const struct {
        QString index;
        QStringList names;
    } clicks[] = {{"idxNormaNOME", asc}, {"idxDescNOME", desc}, {"idxNormaNOME", asc}};
    for (const auto& c : clicks) {
        ClickTitle(*f, 1);
        EXPECT_EQ(cds.IndexName(), c.index);
        EXPECT_EQ(Shown(*f), c.names);
        EXPECT_TRUE(f->DBGrid1->TitleBold(1));
        EXPECT_FALSE(f->DBGrid1->TitleBold(0));
    }

    // Another column starts ascending and becomes the search column.
    ClickTitle(*f, 0);
    EXPECT_EQ(cds.IndexName(), "idxNormaCODIGO");
    EXPECT_EQ(Shown(*f, 0), QStringList({"1", "2", "3", "4", "12"}));
    EXPECT_TRUE(f->DBGrid1->TitleBold(0));
    EXPECT_FALSE(f->DBGrid1->TitleBold(1));
    EXPECT_EQ(f->campoBusca(), "CODIGO");
    EXPECT_EQ(f->lbCampoLista->text(), "Código");
    // Changing the sort column keeps the result open.
    EXPECT_TRUE(cds.Active());

    // With text in the edit, a title click clears it and closes the result.
    QTest::keyClicks(f->edCampoLista, "1");
    // The label shows the field name because CIDADE was added without a title.
    ClickTitle(*f, 2);
    EXPECT_TRUE(f->edCampoLista->text().isEmpty());
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(f->campoBusca(), "CIDADE");
    EXPECT_EQ(f->lbCampoLista->text(), "CIDADE");

    // The sort lasts until the dialog closes.
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    ClickTitle(*f, 2);
    f->close();
    // Closing drops the indexes that the title clicks added to the dataset.
    EXPECT_EQ(cds.IndexDefs.Count(), 0);
    EXPECT_TRUE(cds.IndexName().isEmpty());
}

TEST_F(BuscaRapidaFormTest, CacheRestoresTextAndRow) {
    busca.Cache = true;
    // CIDADE becomes the search column, so results are ordered by city.
    busca.CampoDefaultParaPesquisa = QStringLiteral("CIDADE");
    // Ordered by city, key 12 (Caruaru) comes before key 1 (Recife): the restored row must be
    // the one with exactly the remembered key.
    ShowModal([&](TForm& f) {
        // '%' matches every city, so all five rows are found.
        QTest::keyClicks(f.edCampoLista, "%");
        Key(f, Qt::Key_Return);
        const int row = Shown(f, 0).indexOf("1");
        QTest::mouseClick(f.DBGrid1->viewport(), Qt::LeftButton, {}, f.DBGrid1->CellPos(row, 1));
        EXPECT_EQ(cds.FieldByName("CODIGO").AsInteger(), 1);
        EXPECT_GT(row, 0);
        f.close();
    });
    // FCached, FUltimaPesquisa and FUltimoValorChave hold the remembered search and are read
    // directly.
    EXPECT_TRUE(busca.FCached);
    EXPECT_EQ(busca.FUltimaPesquisa, "%");
    EXPECT_EQ(busca.FUltimoValorChave, Variant(1));

    ShowModal([&](TForm& f) {
        EXPECT_EQ(f.edCampoLista->text(), "%");
        EXPECT_EQ(f.StatusPanel->text(), "5 Registros Encontrados");
        EXPECT_EQ(cds.FieldByName("CODIGO").AsInteger(), 1);
        // The grid's current row counts from 0, while RecNo counts from 1.
        EXPECT_EQ(f.DBGrid1->Model().CurrentRow(), cds.RecNo() - 1);
        EXPECT_GT(cds.RecNo(), 1);
        Key(f, Qt::Key_Escape); // a cancel remembers too
    });
    EXPECT_TRUE(busca.FCached);

    ShowModal([&](TForm& f) {
        Key(f, Qt::Key_Delete); // forgets
        EXPECT_FALSE(busca.FCached);
        f.close();
    });
    EXPECT_FALSE(busca.FCached);
    EXPECT_TRUE(busca.FUltimaPesquisa.isEmpty());
    // After Delete, the next opening starts with an empty edit.
    ShowModal([&](TForm& f) { EXPECT_TRUE(f.edCampoLista->text().isEmpty()); });
}

TEST_F(BuscaRapidaFormTest, FailingSearch) {
    QList<TShownMessage> shown;
    bool enabledWhileShown = true;
    std::unique_ptr<TForm> f;
    // Stands in for the message box: records each message and whether the search button was
    // enabled at that moment, then answers IDOK.
    SetMessageBoxRecorder([&](const TShownMessage& m) {
        shown << m;
        enabledWhileShown = f->sbBusca->isEnabled();
        return int(IDOK);
    });
    QStringList displayed;
    SetShowExceptionHandler([&](const QString& message) { displayed << message; });
    busca.NomeTabela = QStringLiteral("NAOEXISTE");
    f = Open();

    // The failing select shows one error box carrying the database's message. The button is
    // disabled while the box is up and enabled again afterwards, and the dialog stays open with no
    // result.
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].Caption, "ERRO");
    EXPECT_EQ(shown[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(shown[0].Text.startsWith("ERRO AO CONSULTAR BANCO DE DADOS!\r\r"));
    EXPECT_TRUE(shown[0].Text.contains("NAOEXISTE"));
    EXPECT_FALSE(enabledWhileShown);
    EXPECT_TRUE(f->sbBusca->isEnabled());
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(cds.Active());

    // From Enter the error reaches the default error display; the dialog stays open.
    Key(*f, Qt::Key_Return);
    EXPECT_EQ(displayed.size(), 1);
    EXPECT_TRUE(f->isVisible());

    // A name refused before the statement runs closes the earlier result all the same.
    busca.NomeTabela = QStringLiteral("CLIENTES");
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    ASSERT_TRUE(cds.Active());
    // This table name is refused before any statement runs. It still shows an error box and closes
    // the result opened just before.
    busca.NomeTabela = QStringLiteral("CLIENTES A; --");
    QTest::mouseClick(f->sbBusca, Qt::LeftButton);
    EXPECT_EQ(shown.size(), 2);
    EXPECT_FALSE(cds.Active());
    f->close();
    // Both hooks are reset so later tests use the default displays.
    SetMessageBoxRecorder({});
    SetShowExceptionHandler({});
}

TEST_F(BuscaRapidaFormTest, LabelAndColumns) {
    busca.CampoDefaultParaPesquisa = QStringLiteral("ATIVO");
    // The grid still shows column 2 although the list marks it hidden, and gives it the grid's
    // default width.
    busca.ColunasGrid()[2].Visible = false;
    auto f = Open();
    // ATIVO is not among the grid columns, so no title is found and the label keeps its design
    // text.
    EXPECT_EQ(f->lbCampoLista->text(), "lbCampoLista");
    EXPECT_FALSE(f->DBGrid1->isColumnHidden(2));
    // Widths designed for Tahoma 8 pt, scaled to the font used.
    const TDesignScale escala(f->DBGrid1);
    EXPECT_EQ(f->DBGrid1->columnWidth(2), escala.X(TDBGridColumn::DefaultWidth));
    EXPECT_EQ(f->DBGrid1->columnWidth(1), escala.X(250));

    // The search column need not be shown; confirming needs the key and list columns.
    Key(*f, Qt::Key_Return);
    // Enter with no result runs the search, ordered by the ATIVO search column.
    EXPECT_TRUE(cds.CommandText.endsWith(" Order by ATIVO"));
    EXPECT_EQ(f->StatusPanel->text(), "5 Registros Encontrados");
}

TEST_F(BuscaRapidaFormTest, CharCaseAndSize) {
    // Upper-case char case converts the typed text. FormWidth sets the designed width; the
    // expected size keeps the designed height of 410.
    busca.CharCase = TEditCharCase::ecUpperCase;
    busca.FormWidth = 700;
    ShowModal([&](TForm& f) {
        // The outer size, frame included, scaled to the font used.
        EXPECT_EQ(f.frameGeometry().size(), TDesignScale(&f).Size(700, 410));
        QTest::keyClicks(f.edCampoLista, "ana");
        EXPECT_EQ(f.edCampoLista->text(), "ANA");
        Key(f, Qt::Key_Escape);
    });
}
