/*
 * Runs a quick search over the client dataset of a TBuscaRapida component. The edit text becomes a
 * prefix LIKE condition on the search column, inside a SELECT built from the grid's columns; the
 * result opens in the component's dataset, which the grid shows. Typing moves to the first loaded
 * row that starts with the text, Up/Down step through rows, and a title click re-sorts the result
 * and makes that column the search column. Enter or a double click writes the current row's key
 * and list values into the component; Escape clears them. Both then close the dialog, which stores
 * the text and current key in the component's cache fields for RestaurarCache to replay at the
 * next Create.
 */
#include "uBuscaRapidaForm.h"
#include "uBuscaRapida.h"
#include "ui/DesignScale.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Status text for a closed or cleared result, shown from construction until the first search.
const QString kNenhumRegistro = QStringLiteral("0 Registros Encontrados");

} // namespace

std::unique_ptr<TfBuscaRapidaForm> TfBuscaRapidaForm::Create(TBuscaRapida& pBuscaRapida,
                                                             const TDBGridColumns& Colunas) {
    auto form = std::make_unique<TfBuscaRapidaForm>(pBuscaRapida, Colunas);
    // The cached search is replayed only once the widgets, columns and search field exist. Any
    // exception from its query leaves Create, and the unique_ptr destroys the half-used form.
    form->RestaurarCache();
    return form;
}

TfBuscaRapidaForm::TfBuscaRapidaForm(TBuscaRapida& pBuscaRapida, const TDBGridColumns& Colunas)
    : TKeyPreviewDialog(nullptr), FBuscaRapida(pBuscaRapida) {
    setWindowTitle(QStringLiteral("Busca"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    setFont(font);

    // Designed in pixels for Tahoma; placed scaled to the font that stands in for it.
    const TDesignScale escala(this);
    Panel1 = new QWidget(this);
    lbCampoLista = new QLabel(QStringLiteral("lbCampoLista"), Panel1);
    lbCampoLista->move(escala.X(8), escala.Y(4));
    QFont bold = font;
    bold.setBold(true);
    lbCampoLista->setFont(bold);
    edCampoLista = new QLineEdit(Panel1);
    edCampoLista->setGeometry(escala.Rect(8, 25, 470, 22));
    sbBusca = new QToolButton(Panel1);
    sbBusca->setGeometry(escala.Rect(488, 14, 53, 44));
    sbBusca->setAutoRaise(true);
    sbBusca->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    sbBusca->setIconSize(QSize(32, 32));
    sbBusca->setToolTip(QStringLiteral("Iniciar Busca dos dados"));
    sbBusca->setFocusPolicy(Qt::NoFocus);
    Label1 = new QLabel(QStringLiteral("* Digite o símbolo de % (porcentagem) no início do texto "
                                       "para pesquisar em qualquer parte do campo."),
                        Panel1);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setStyleSheet(QStringLiteral("color: red"));
    // The hint reaches from its place to the check box, and as deep as its lines need.
    ckbDiferenciarMaiusMinusc =
        new QCheckBox(QStringLiteral("Diferenciar maiúsc./minúsc."), Panel1);
    // The check box is at least its designed 164 scaled pixels wide, and wider when its text needs
    // more.
    const int larguraCheck = std::max(escala.X(164), ckbDiferenciarMaiusMinusc->sizeHint().width());
    const int xCheck = escala.X(478) - larguraCheck; // right edge under the search edit's
    ckbDiferenciarMaiusMinusc->setGeometry(
        xCheck, escala.Y(57), larguraCheck,
        std::max(escala.Y(18), ckbDiferenciarMaiusMinusc->sizeHint().height()));
    // The hint runs from x 6 to 8 before the check box. At scale 1 with a 164-wide check box,
    // xCheck is 478-164=314 and the width is 314-6-8=300; it never drops below 264.
    const int larguraHint = std::max(escala.X(264), xCheck - escala.X(6) - escala.X(8));
    Label1->setGeometry(escala.X(6), escala.Y(52), larguraHint,
                        std::max(escala.Y(42), Label1->heightForWidth(larguraHint)));
    // The panel is as tall as the designed 85 or the lower of the two bottoms plus a 4 margin, so
    // a wrapped hint never spills into the grid.
    Panel1->setFixedHeight(
        std::max({escala.Y(85), Label1->geometry().bottom() + escala.Y(4),
                  ckbDiferenciarMaiusMinusc->geometry().bottom() + escala.Y(4)}));
    // Keeps the search button, the rightmost control, wholly inside the panel.
    Panel1->setMinimumWidth(sbBusca->geometry().right() + escala.X(8));

    DBGrid1 = new TDBGrid(this);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel = new QLabel(kNenhumRegistro, StatusBar1);
    StatusPanel->setMinimumWidth(50);
    StatusBar1->addWidget(StatusPanel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(DBGrid1, 1);
    layout->addWidget(StatusBar1);
    resize(escala.Size(640, 411));
    // Tab runs edit, check box, grid. The search button has NoFocus, so it is not in the chain.
    setTabOrder(edCampoLista, ckbDiferenciarMaiusMinusc);
    setTabOrder(ckbDiferenciarMaiusMinusc, DBGrid1);

    // The grid shows the component's dataset, closed until the first search.
    TClientDataSet& cds = DataSet();
    DBGrid1->SetDataSet(&cds);
    // Errors here are shown, not thrown, since the constructor is declared never to throw.
    try {
        cds.Close();
    } catch (...) {
        ShowCurrentException();
    }

    // Searches start on CampoDefaultParaPesquisa when it is set, otherwise on CampoLista.
    FcampoBusca = FBuscaRapida.CampoDefaultParaPesquisa.isEmpty()
                      ? FBuscaRapida.CampoLista
                      : FBuscaRapida.CampoDefaultParaPesquisa;

    // Every column is shown, hidden ones too, at the grid's default width.
    TDBGridColumns colunas;
    for (const TDBGridColumn& c : Colunas)
        colunas.Add(c.FieldName, c.TitleCaption(),
                    c.Visible ? c.Width : TDBGridColumn::DefaultWidth);
    DBGrid1->SetColumns(colunas);
    // The label takes the Title of the column whose field matches the search field, ignoring case.
    // With no match it keeps its placeholder text; with several matches the last one wins.
    for (const TDBGridColumn& c : colunas)
        if (c.FieldName.compare(FcampoBusca, Qt::CaseInsensitive) == 0)
            lbCampoLista->setText(c.Title);
    lbCampoLista->adjustSize();

    // textChanged also fires for setText and clear() from code, so RestaurarCache, LimparPesquisa
    // and DBGrid1TitleClick all pass through edCampoListaChange.
    connect(edCampoLista, &QLineEdit::textChanged, this, guarded([this] { edCampoListaChange(); }));
    connect(sbBusca, &QToolButton::clicked, this, guarded([this] { sbBuscaClick(); }));
    connect(DBGrid1, &TDBGrid::DblClick, this, guarded([this] { DBGrid1DblClick(); }));
    connect(DBGrid1, &TDBGrid::TitleClick, this,
            guarded([this](int column) { DBGrid1TitleClick(column); }));

    // Key preview: the dialog sees each key before the control that has the focus. Containers
    // are left out, since a key a control ignores travels on to them.
    PreviewKeys({edCampoLista, sbBusca, ckbDiferenciarMaiusMinusc, DBGrid1});
    edCampoLista->setFocus();
}

TClientDataSet& TfBuscaRapidaForm::DataSet() const {
    return FBuscaRapida.DataSet();
}

// True only with the dataset open and at least one row. This guards every read of the current row.
bool TfBuscaRapidaForm::TemLinhaAtual() const {
    return DataSet().Active() && !DataSet().IsEmpty();
}

void TfBuscaRapidaForm::SetOuterSize(int width, int height) {
    // Kept in scaled pixels. It is applied now and again on each show, since the frame is only
    // known later.
    FOuterSize = TDesignScale(this).Size(width, height);
    AjustarTamanhoExterno();
}

void TfBuscaRapidaForm::AjustarTamanhoExterno() {
    // Until SetOuterSize is called, the dialog keeps its layout size and stays resizable.
    if (FOuterSize.isEmpty())
        return;
    // The frame is known once the window manager has framed the window; until then the whole
    // size is the inside.
    const QSize moldura = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    // For example, an outer 640x411 with a frame that adds 16x39 fixes the inside at 624x372.
    setFixedSize(FOuterSize - moldura);
}

void TfBuscaRapidaForm::showEvent(QShowEvent* event) {
    TKeyPreviewDialog::showEvent(event);
    AjustarTamanhoExterno();
    // The window manager may add its frame only after the window is shown.
    QTimer::singleShot(0, this, [this] { AjustarTamanhoExterno(); });
}

void TfBuscaRapidaForm::SetCharCase(TEditCharCase charCase) {
    SetEditCharCase(edCampoLista, charCase);
}

void TfBuscaRapidaForm::RestaurarCache() {
    // There is nothing to replay unless caching is on and the last close stored a current row;
    // GuardarCache sets FCached only then.
    if (!FBuscaRapida.Cache || !FBuscaRapida.FCached)
        return;
    // The dataset is still closed here, so the textChanged this emits finds no row and moves
    // nothing.
    edCampoLista->setText(FBuscaRapida.FUltimaPesquisa);
    // Not caught here; a failing query reaches Create's caller.
    MontarConsulta();
    // The row with exactly the remembered key; only without one the first whose key starts
    // with it, so key 1 is not taken for key 12.
    TClientDataSet& cds = DataSet();
    if (!cds.Locate(FBuscaRapida.CampoChave, FBuscaRapida.FUltimoValorChave))
        cds.Locate(FBuscaRapida.CampoChave, FBuscaRapida.FUltimoValorChave,
                   loCaseInsensitive | loPartialKey);
}

bool TfBuscaRapidaForm::PreviewKeyPress(QWidget* control, QKeyEvent* event) {
    const int key = event->key();
    // Every key from a previewed control reaches the form handler first. A Delete typed in the
    // edit therefore clears the whole search.
    FormKeyDown(key);
    // Up/Down are also handled for the edit, but only while the dialog is shown.
    if (control == edCampoLista && isVisible())
        edCampoListaKeyDown(key);
    return false; // the control still gets its key
}

void TfBuscaRapidaForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

void TfBuscaRapidaForm::FormKeyDown(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With no result yet, the first Enter searches and the next Enter confirms the current
        // row.
        if (TemLinhaAtual())
            ConfirmarEscolha();
        else
            MontarConsulta();
        break;
    case Qt::Key_Delete:
        LimparPesquisa();
        break;
    case Qt::Key_Escape:
        CancelarEscolha();
        break;
    default:
        break;
    }
}

void TfBuscaRapidaForm::edCampoListaKeyDown(int key) {
    // Without a row, the arrows do nothing here. The edit still receives the key, because the
    // preview returns false.
    if (!TemLinhaAtual())
        return;
    if (key == Qt::Key_Down)
        DataSet().Next();
    else if (key == Qt::Key_Up)
        DataSet().Prior();
}

void TfBuscaRapidaForm::edCampoListaChange() {
    // Emptying the edit closes the result, so the check below returns early.
    if (edCampoLista->text().isEmpty())
        LimparPesquisa();
    if (!TemLinhaAtual())
        return;
    try {
        // A partial, case-insensitive locate among the rows already loaded, without a new query.
        // For example, "ab" moves to the first row whose search column starts with "ab".
        DataSet().Locate(FcampoBusca, Variant(edCampoLista->text()),
                         loCaseInsensitive | loPartialKey);
    } catch (...) {
        // A text that cannot be compared with the column leaves the cursor where it is.
    }
}

void TfBuscaRapidaForm::sbBuscaClick() {
    TButtonBusy busy(sbBusca);
    try {
        // Only std::exception is turned into an error box. The dialog stays open, with the result
        // closed.
        MontarConsulta();
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO AO CONSULTAR BANCO DE DADOS!\r\r") + ExceptionMessage(e),
                   QStringLiteral("ERRO"), MB_ICONERROR | MB_OK, this);
    }
}

void TfBuscaRapidaForm::DBGrid1DblClick() {
    // A double click on a closed or empty grid does nothing.
    if (TemLinhaAtual())
        ConfirmarEscolha();
}

void TfBuscaRapidaForm::DBGrid1TitleClick(int column) {
    // The rows are sorted first; then the clicked column becomes the search column.
    OrdenaDataSetGrid(DataSet(), column, *DBGrid1);
    const TDBGridColumn& c = DBGrid1->Columns()[column];
    FcampoBusca = c.FieldName;
    lbCampoLista->setText(c.TitleCaption());
    lbCampoLista->adjustSize();
    // If the edit held text, clearing it runs edCampoListaChange, which clears the search and
    // closes the just-sorted result. If the edit was empty, the sorted result stays.
    edCampoLista->clear();
    edCampoLista->setFocus();
}

void TfBuscaRapidaForm::OrdenaDataSetGrid(TClientDataSet& CDS, int Column, TDBGrid& dbgPrin) {
    // A closed dataset is not sorted, and the titles keep their weight.
    if (!CDS.Active())
        return;
    const QString campo = dbgPrin.Columns()[Column].FieldName;
    // Calculated fields are not sorted, and no index is changed for them.
    if (CDS.FieldByName(campo).Calculated())
        return;
    // The name of the current index records the direction of the last sort.
    const QString indiceAnterior = CDS.IndexName();
    // The field-name index is cleared so that the named index defined below takes effect.
    CDS.SetIndexFieldNames(QString());
    CDS.IndexDefs.Clear();
    // Clicks on one column alternate the direction. On "NOME", the first click builds idxNormaNOME
    // (ascending), the second idxDescNOME (descending), and the third finds idxDescNOME and goes
    // back to ascending.
    if (indiceAnterior == QStringLiteral("idxNorma") + campo)
        CDS.IndexDefs.Add(QStringLiteral("idxDesc") + campo, campo, ixDescending);
    else
        CDS.IndexDefs.Add(QStringLiteral("idxNorma") + campo, campo);
    // After the Clear, the new index is the only definition, at position 0.
    CDS.SetIndexName(CDS.IndexDefs[0].Name);
    for (int i = 0; i < dbgPrin.Columns().Count(); ++i)
        dbgPrin.SetTitleBold(i, i == Column);
}

void TfBuscaRapidaForm::MontarConsulta() {
    // A search that fails, on a name as on the database, leaves the result closed.
    TClientDataSet& cds = DataSet();
    cds.Close();
    // Each table, search and column name goes through CheckName before it is placed in the SQL
    // text. A failure leaves the dataset closed.
    TBuscaRapida::CheckName(FBuscaRapida.NomeTabela);
    TBuscaRapida::CheckName(FcampoBusca);
    QString colunas;
    // Columns come from the grid in their order. Fields COD and NOME give "SELECT A.COD, A.NOME".
    for (const TDBGridColumn& c : DBGrid1->Columns()) {
        TBuscaRapida::CheckName(c.FieldName);
        colunas += (colunas.isEmpty() ? QStringLiteral("SELECT A.") : QStringLiteral(", A.")) +
                   c.FieldName;
    }
    // "WHERE 1=1" lets the optional condition always start with AND.
    QString sql = colunas + QStringLiteral(" FROM ") + FBuscaRapida.NomeTabela +
                  QStringLiteral(" A WHERE 1=1 ");
    const QString texto = edCampoLista->text();
    if (!texto.isEmpty()) {
        // Case-sensitive mode compares the raw text; otherwise both sides are lowered, so "Jo"
        // becomes Lower(A.NOME) LIKE('jo%'). A leading % typed by the user gives '%jo%', which
        // matches anywhere.
        if (ckbDiferenciarMaiusMinusc->isChecked())
            sql += QStringLiteral(" AND A.") + FcampoBusca + QStringLiteral(" LIKE(") +
                   QuotedStr(texto + QLatin1Char('%')) + QStringLiteral(") ");
        else
            sql += QStringLiteral(" AND Lower(A.") + FcampoBusca + QStringLiteral(") LIKE(") +
                   QuotedStr(QLocale().toLower(texto) + QLatin1Char('%')) + QStringLiteral(") ");
    }
    // FiltroDefault is appended as given, and rows are ordered by the search column.
    sql += QStringLiteral(" ") + FBuscaRapida.FiltroDefault + QStringLiteral(" Order by ") +
           FcampoBusca;
    cds.CommandText = sql;
    cds.Open();
    StatusPanel->setText(QString::number(cds.RecordCount()) +
                         QStringLiteral(" Registros Encontrados"));
    // The component's callback sees the freshly opened dataset.
    if (FBuscaRapida.onAfterOpen)
        FBuscaRapida.onAfterOpen(FBuscaRapida);
}

void TfBuscaRapidaForm::ConfirmarEscolha() {
    TClientDataSet& cds = DataSet();
    // Callers reach this only with a current row (TemLinhaAtual). Both values are read from that
    // row by CampoChave and CampoLista.
    FBuscaRapida.ValorChave = cds.FieldByName(FBuscaRapida.CampoChave).Value();
    FBuscaRapida.ValorLista = cds.FieldByName(FBuscaRapida.CampoLista).Value();
    FwValorChaveEscolhido = FBuscaRapida.ValorChave;
    // close() runs FormClose, which caches this same row's key.
    close();
}

void TfBuscaRapidaForm::CancelarEscolha() {
    // The component's values are cleared, and the chosen key becomes an empty Variant.
    FBuscaRapida.Limpar();
    FwValorChaveEscolhido = Variant();
    close();
}

void TfBuscaRapidaForm::LimparPesquisa() {
    DataSet().Close();
    FBuscaRapida.Limpar();
    // If the edit held text, clear() reruns LimparPesquisa once through edCampoListaChange; the
    // nested run finds the edit already empty.
    edCampoLista->clear();
    StatusPanel->setText(kNenhumRegistro);
    // The next opening starts empty, because RestaurarCache needs FCached.
    LimparCache();
}

void TfBuscaRapidaForm::FormClose() {
    try {
        // A cache error is shown, and the close goes on.
        GuardarCache();
    } catch (...) {
        ShowCurrentException();
    }
    TClientDataSet& cds = DataSet();
    // The sort from title clicks does not outlive the dialog.
    cds.SetIndexFieldNames(QString());
    cds.IndexDefs.Clear();
}

void TfBuscaRapidaForm::GuardarCache() {
    if (!FBuscaRapida.Cache)
        return;
    FBuscaRapida.FUltimaPesquisa = edCampoLista->text();
    // The key is stored only when there is a current row. Otherwise FCached is false, and the next
    // Create replays nothing.
    if (TemLinhaAtual()) {
        FBuscaRapida.FUltimoValorChave = DataSet().FieldByName(FBuscaRapida.CampoChave).Value();
        FBuscaRapida.FCached = true;
    } else {
        FBuscaRapida.FUltimoValorChave = Variant();
        FBuscaRapida.FCached = false;
    }
}

void TfBuscaRapidaForm::LimparCache() {
    // With caching off, the cache fields are left as they are.
    if (!FBuscaRapida.Cache)
        return;
    FBuscaRapida.FUltimaPesquisa.clear();
    FBuscaRapida.FUltimoValorChave = Variant();
    FBuscaRapida.FCached = false;
}
