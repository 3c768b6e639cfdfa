// The search layout: key assignment, incremental search with its list, keys, exit, the search
// button and the quick-search take-over.
#include "SmartEditFixture.h"
#include "uBuscaRapidaForm.h"
#include "uListSearch.h"
#include "ui/DBGrid.h"
#include "ui/DesignScale.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace {
const QString kBuscaB = QStringLiteral(
    "Select A1_COD, A1_RAZAO, A1_CNPJ, A1_ID From CADFILIAL Where A1_RAZAO Like ('B%')  and "
    "A1_SYNC_HABILITADO = 'S' Order By A1_RAZAO");
} // namespace

class SmartEditBuscaTest : public SmartEditTest {
protected:
    TfListSearch* Lista() const { return dynamic_cast<TfListSearch*>(edt->Popup()); }
    QString Atual() const { return cds.FieldByName(QStringLiteral("A1_RAZAO")).AsString(); }
};

TEST_F(SmartEditBuscaTest, KeyAssignmentShowsTheRowOrKeepsTheText) {
    edt->SetKeyValue(5);
    EXPECT_EQ(cds.CommandText, "Select A1_RAZAO, A1_ID From CADFILIAL where A1_ID = '5'and "
                               "A1_SYNC_HABILITADO = 'S'");
    EXPECT_EQ(edt->Text(), "CURITIBA");
    EXPECT_FALSE(cds.Active());
    EXPECT_FALSE(edt->LabelMarcaDagua()->isVisible());
    // The handler sees the previous key; only its argument carries the new one.
    EXPECT_EQ(eventos, QStringList({"after:5 stored:-1", "set"}));
    EXPECT_EQ(mudancas, 0); // text handling is off while the key's text is shown

    // A branch the filter leaves out: the key is stored, the text stays, the result stays open.
    eventos.clear();
    edt->SetKeyValue(4);
    EXPECT_EQ(edt->KeyValue(), Variant(4));
    EXPECT_EQ(edt->Text(), "CURITIBA");
    ASSERT_TRUE(cds.Active());
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_EQ(eventos, QStringList({"after:4 stored:5", "set"}));

    // No key, as an integer or as text: the text is emptied without a query.
    for (const Variant& semChave : {Variant(-1), Variant("-1")}) {
        edt->SetKeyValue(5);
        cds.CommandText.clear();
        edt->SetKeyValue(semChave);
        EXPECT_EQ(edt->Text(), "");
        EXPECT_EQ(cds.CommandText, "");
        EXPECT_EQ(edt->KeyValue(), semChave);
    }
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditBuscaTest, TypingSearchesOpensTheListAndKeysMoveThroughIt) {
    Digitar("b");
    EXPECT_EQ(edt->Text(), "B");
    EXPECT_EQ(cds.CommandText, kBuscaB);
    TfListSearch* lista = Lista();
    ASSERT_NE(lista, nullptr);
    EXPECT_TRUE(lista->isVisible());
    // 50 pixels and the columns' widths, designed for Tahoma 8 pt and scaled to the list's font.
    const TDesignScale escala(lista->DBGridList);
    EXPECT_EQ(lista->width(), escala.X(50) + escala.X(50) + escala.X(305) + escala.X(110) +
                                  escala.X(TDBGridColumn::DefaultWidth));
    EXPECT_EQ(lista->stBar1Panel0->text(), "3 Registros");
    EXPECT_EQ(lista->windowTitle(), "Selecione na lista");
    EXPECT_EQ(Atual(), "BELEM");
    EXPECT_EQ(edt->KeyValue(), Variant(-1));

    // The rest of the text positions the row; the same list stays open.
    Digitar("rag");
    EXPECT_EQ(edt->Text(), "BRAG");
    EXPECT_EQ(cds.CommandText, kBuscaB);
    EXPECT_EQ(Lista(), lista);
    EXPECT_EQ(Atual(), "BRAGANCA");
    EXPECT_EQ(lista->DBGridList->Model().CurrentRow(), 1);

    // The list draws as the platform does: the current row in its selection colour.
    QApplication::processEvents();
    TDBGrid* grade = lista->DBGridList;
    const QRect celula = grade->visualRect(grade->Model().index(1, 1));
    const QColor fundo =
        grade->viewport()->grab().toImage().pixelColor(celula.right() - 2, celula.center().y());
    EXPECT_NE(fundo, TDBGrid::CurrentRowColor());
    EXPECT_TRUE(fundo == grade->palette().color(QPalette::Active, QPalette::Highlight) ||
                fundo == grade->palette().color(QPalette::Inactive, QPalette::Highlight))
        << fundo.name().toStdString();

    Tecla(Qt::Key_Down);
    EXPECT_EQ(Atual(), "BRASILIA");
    Tecla(Qt::Key_Up);
    Tecla(Qt::Key_Up);
    EXPECT_EQ(Atual(), "BELEM");
    EXPECT_EQ(edt->Text(), "BRAG");

    // Enter takes the current row's key and closes the list.
    eventos.clear();
    Tecla(Qt::Key_Return);
    EXPECT_EQ(edt->KeyValue(), Variant(3));
    EXPECT_EQ(edt->Text(), "BELEM");
    EXPECT_EQ(edt->Popup(), nullptr);
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(eventos, QStringList({"after:3 stored:-1", "set"}));
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditBuscaTest, TypingOverAChosenKeyForgetsItAndSearchesAgain) {
    edt->SetKeyValue(5);
    eventos.clear();
    mudancas = 0;
    edt->SelectAll();
    Digitar("b");
    EXPECT_EQ(eventos, QStringList({"after:-1 stored:5", "set"}));
    EXPECT_EQ(edt->KeyValue(), Variant(-1));
    EXPECT_EQ(edt->Text(), "B");
    EXPECT_EQ(cds.CommandText, kBuscaB);
    EXPECT_NE(Lista(), nullptr);
    // The text is emptied and put back, so the change handling ran twice.
    EXPECT_EQ(mudancas, 2);
}

TEST_F(SmartEditBuscaTest, BelowTheThresholdNoQueryRunsAndTheListCloses) {
    edt->QTDCharFind = 3;
    Digitar("BR");
    EXPECT_EQ(cds.CommandText, "");
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(edt->Popup(), nullptr);

    Digitar("A");
    EXPECT_NE(cds.CommandText.indexOf("Like ('BRA%')"), -1) << cds.CommandText.toStdString();
    ASSERT_NE(Lista(), nullptr);
    EXPECT_EQ(Lista()->stBar1Panel0->text(), "2 Registros");

    cds.SetFilter(QStringLiteral("A1_ID = 1"));
    cds.SetFiltered(true);
    Tecla(Qt::Key_Backspace);
    EXPECT_EQ(edt->Popup(), nullptr);
    EXPECT_FALSE(cds.Active());
    EXPECT_FALSE(cds.Filtered());
    EXPECT_EQ(cds.Filter(), "");
}

TEST_F(SmartEditBuscaTest, DeleteEscapeAndEnterInTheSearchEdit) {
    // Escape closes the list and keeps the text; Enter on an empty result does nothing.
    Digitar("X");
    ASSERT_NE(Lista(), nullptr);
    EXPECT_EQ(Lista()->stBar1Panel0->text(), "0 Registros");
    eventos.clear();
    Tecla(Qt::Key_Return);
    EXPECT_TRUE(eventos.isEmpty());
    Tecla(Qt::Key_Escape);
    EXPECT_EQ(edt->Popup(), nullptr);
    EXPECT_EQ(edt->Text(), "X");

    // Delete empties the whole control and forgets the key.
    edt->SetKeyValue(2);
    ASSERT_EQ(edt->Text(), "BRAGANCA");
    edt->Edit()->setCursorPosition(0);
    Tecla(Qt::Key_Delete);
    EXPECT_EQ(edt->Text(), "");
    EXPECT_EQ(edt->KeyValue(), Variant(-1));
}

TEST_F(SmartEditBuscaTest, LeavingWithoutAChosenKeyEmptiesTheEdit) {
    int saidas = 0;
    edt->OnExit = [&](QObject& sender) {
        EXPECT_EQ(&sender, edt);
        ++saidas;
    };
    Digitar("BRA");
    ASSERT_TRUE(edt->Edit()->hasFocus());
    EXPECT_TRUE(edt->ButtonClear()->isVisible());
    outro->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edt->Text(), "");
    EXPECT_EQ(edt->Popup(), nullptr);
    EXPECT_FALSE(edt->ButtonClear()->isVisible());
    EXPECT_EQ(saidas, 1);

    edt->SetFocus();
    edt->SetKeyValue(1);
    outro->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edt->Text(), "BRASILIA");
    EXPECT_EQ(edt->KeyValue(), Variant(1));
    EXPECT_EQ(saidas, 2);
}

TEST_F(SmartEditBuscaTest, TheListStaysOpenWhileTheActivationMoves) {
    Digitar("BR");
    TfListSearch* lista = Lista();
    ASSERT_NE(lista, nullptr);
    QTest::qWait(20); // the window system's events of the showing arrive
    lista->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lista));
    // Escape in the active list does nothing.
    QTest::keyClick(lista->DBGridList, Qt::Key_Escape);
    EXPECT_TRUE(lista->isVisible());

    janela->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
    EXPECT_EQ(Lista(), lista);
    EXPECT_TRUE(lista->isVisible());
    EXPECT_EQ(edt->Text(), "BR"); // the edit was never left
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditBuscaTest, DoubleClickInTheListChoosesTheRow) {
    Digitar("C");
    TfListSearch* lista = Lista();
    ASSERT_NE(lista, nullptr);
    TDBGrid* grid = lista->DBGridList;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellPos(0, 1));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellPos(0, 1));
    EXPECT_EQ(edt->KeyValue(), Variant(5));
    EXPECT_EQ(edt->Text(), "CURITIBA");
    EXPECT_EQ(edt->Popup(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // In an empty list a double click closes it and leaves key and text alone.
    edt->SetKeyValue(-1);
    Digitar("Z");
    lista = Lista();
    ASSERT_NE(lista, nullptr);
    eventos.clear();
    emit lista->DBGridList->DblClick();
    EXPECT_FALSE(lista->isVisible());
    EXPECT_TRUE(eventos.isEmpty());
    EXPECT_EQ(edt->Text(), "Z");
}

TEST_F(SmartEditBuscaTest, ValuesAndNamesCannotAlterTheStatements) {
    // A key text with quotes stays one literal: here it matches no branch code.
    edt->KeyField = QStringLiteral("A1_COD");
    edt->SetKeyValue("0' or '1'='1");
    EXPECT_EQ(cds.CommandText, "Select A1_RAZAO, A1_COD From CADFILIAL where A1_COD = '0'' or "
                               "''1''=''1'and A1_SYNC_HABILITADO = 'S'");
    EXPECT_TRUE(cds.Active() && cds.IsEmpty());
    EXPECT_EQ(edt->Text(), "");
    edt->KeyField = QStringLiteral("A1_ID");

    edt->QTDCharFind = 2;
    edt->SetKeyValue(-1);
    Digitar("D'");
    EXPECT_NE(cds.CommandText.indexOf("Like ('D''%')"), -1) << cds.CommandText.toStdString();
    ASSERT_NE(Lista(), nullptr);
    EXPECT_EQ(Atual(), "D'AVILA");
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();

    edt->TableName = QStringLiteral("CADFILIAL A; DELETE");
    EXPECT_THROW(
        {
            try {
                edt->SetKeyValue(1);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message, "Nome inválido: CADFILIAL A; DELETE");
                throw;
            }
        },
        Exception);
}

TEST_F(SmartEditBuscaTest, MissingSettingsAreReportedAndTheTextStays) {
    struct Case {
        std::function<void(TSmartEdit&)> estragar;
        QString mensagem;
    };
    const Case cases[] = {
        {[](TSmartEdit& e) { e.ClientDataSet = nullptr; },
         "Configure a propriedade ClientDataSet de edtFilial"},
        {[](TSmartEdit& e) { e.KeyField.clear(); },
         "Configure a propriedade KeyField de edtFilial"},
        {[](TSmartEdit& e) { e.ListField.clear(); },
         "Configure a propriedade ListField de edtFilial"},
        {[](TSmartEdit& e) { e.TableName.clear(); },
         "Configure a propriedade TableName de edtFilial"},
        {[](TSmartEdit& e) { e.Columns().Clear(); },
         "Configure a propriedade Columns de edtFilial"},
        {[](TSmartEdit& e) { e.Columns()[1].FieldName.clear(); },
         "Clique na propriedade Columns do campo \r\n< edtFilial > e configure a propriedade "
         "FieldName \r\r\n..: SE-001 :.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mensagem.toStdString());
        TSmartEdit e(janela.get());
        e.setObjectName(QStringLiteral("edtFilial"));
        e.SetLayoutEdit(TLayoutEdit::leSearch);
        e.Columns().Add(QStringLiteral("A1_COD"));
        e.Columns().Add(QStringLiteral("A1_RAZAO"));
        e.KeyField = edt->KeyField;
        e.SetBuscaRapida(&busca);
        e.SetKeyValue(-1);
        c.estragar(e);
        erros.clear();
        int mudou = 0;
        e.OnChange = [&](QObject&) { ++mudou; };
        QTest::keyClicks(e.Edit(), "B");
        EXPECT_EQ(erros, QStringList({c.mensagem}));
        EXPECT_EQ(e.Text(), "B");
        EXPECT_EQ(mudou, 0);
    }
}

TEST_F(SmartEditBuscaTest, SearchButton) {
    // A handler replaces the dialog.
    QObject* remetente = nullptr;
    edt->OnSearchClick = [&](QObject& sender) { remetente = &sender; };
    QTest::mouseClick(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(remetente, edt->Button2());
    EXPECT_EQ(fBuscaRapidaForm, nullptr);
    edt->OnSearchClick = nullptr;

    // The dialog, with the edit's filter: the chosen row becomes the key.
    busca.FiltroDefault.clear();
    QTimer::singleShot(0, [&] {
        ASSERT_NE(fBuscaRapidaForm, nullptr);
        QTest::keyClicks(fBuscaRapidaForm->edCampoLista, "BRAS");
        QTest::keyClick(fBuscaRapidaForm->edCampoLista, Qt::Key_Return); // search
        QTest::keyClick(fBuscaRapidaForm->edCampoLista, Qt::Key_Return); // confirm
        if (fBuscaRapidaForm && fBuscaRapidaForm->isVisible())           // never hang the test
            fBuscaRapidaForm->done(0);
    });
    QTest::mouseClick(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(busca.FiltroDefault, edt->FiltroDefault);
    EXPECT_EQ(edt->KeyValue(), Variant(1));
    EXPECT_EQ(edt->Text(), "BRASILIA");

    // A cancelled dialog leaves key and text as they were.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(fBuscaRapidaForm, nullptr);
        QTest::keyClick(fBuscaRapidaForm->edCampoLista, Qt::Key_Escape);
        if (fBuscaRapidaForm && fBuscaRapidaForm->isVisible())
            fBuscaRapidaForm->done(0);
    });
    QTest::mouseClick(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(edt->KeyValue(), Variant(1));
    EXPECT_EQ(edt->Text(), "BRASILIA");

    // So does one closed from its title bar, whatever an earlier look-up left in the quick
    // search.
    ASSERT_TRUE(busca.ExisteValorChave(QStringLiteral("5")));
    QTimer::singleShot(0, [&] {
        ASSERT_NE(fBuscaRapidaForm, nullptr);
        fBuscaRapidaForm->close();
    });
    QTest::mouseClick(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(edt->KeyValue(), Variant(1));
    EXPECT_EQ(edt->Text(), "BRASILIA");

    // Read-only: the button only closes the list.
    Digitar("C");
    edt->SetSomenteLeitura(true);
    QTest::mouseClick(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(edt->Popup(), nullptr);
    EXPECT_EQ(fBuscaRapidaForm, nullptr);
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditBuscaTest, QuickSearchFillsOnlyEmptySettings) {
    TSmartEdit e;
    e.TableName = QStringLiteral("OUTRA");
    e.SetBuscaRapida(&busca);
    EXPECT_EQ(e.TableName, "OUTRA");
    EXPECT_EQ(e.KeyField, "A1_ID");
    EXPECT_EQ(e.ListField, "A1_RAZAO");
    EXPECT_EQ(e.ClientDataSet, &cds);
    // The quick search's own column collection is taken and shared.
    EXPECT_EQ(&e.Columns(), &busca.ColunasGrid());
    e.Columns().Add(QStringLiteral("A1_CNPJ"));
    EXPECT_EQ(busca.ColunasGrid().Count(), 4);
    // The edit's own columns are kept.
    EXPECT_NE(&edt->Columns(), &busca.ColunasGrid());
    e.SetBuscaRapida(nullptr);
    EXPECT_EQ(e.BuscaRapida(), nullptr);
    EXPECT_EQ(e.ClientDataSet, &cds);
}

TEST(SmartEditPosicao, DropDownsStayOnTheScreen) {
    struct Case {
        TLayoutEdit layout;
        QPoint p;
        QPoint esperado;
    };
    const QSize controle(200, 22), popup(300, 150), tela(1000, 700);
    const Case cases[] = {
        {TLayoutEdit::leSearch, {100, 100}, {100, 122}}, // below, left edges lined up
        {TLayoutEdit::leSearch, {100, 600}, {100, 450}}, // above at the bottom
        {TLayoutEdit::leSearch, {800, 100}, {700, 122}}, // right edges at the right edge
        {TLayoutEdit::leDate, {400, 100}, {300, 122}},   // right edges lined up
        {TLayoutEdit::leDate, {50, 100}, {50, 122}},     // left edges at the left edge
        {TLayoutEdit::leDate, {50, 560}, {50, 410}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSmartEdit::PosicaoPopup(c.layout, c.p, controle, popup, tela), c.esperado)
            << c.p.x() << "," << c.p.y();
}
