/*
 * This dialog searches functions with their modules and returns the ones the operator marks.
 * Create builds the form and then fills the module combo from UCMODULO through the component's
 * shared ClientDataSet. The filter button builds a query from the chosen module, code and name,
 * leaves out the codes in lFunJaTem, and copies the rows into cdsEscolha, which the grid shows
 * with a mark column. F4 or a double-click toggles the current mark, and F5 and F6 mark or unmark
 * every row. OK puts the current row's code in FwFunCod and all marked codes in lFunCod; Cancel
 * clears both.
 */
#include "uBuscaFuncao.h"
#include "uCadComum.h"
#include "uUserControl.h"
#include "ui/DesignScale.h"
#include "ui/EditCharCase.h"
#include "ui/Guarded.h"
#include "variant/Variant.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A marked row holds "X". An unmarked row holds a single space, the same value the query gives
// every fresh row.
const QString kMarcado = QStringLiteral("X");
const QString kDesmarcado = QStringLiteral(" ");

// The mark column: red bold text, on the grid's current-row colour in the current row.
class TMarcaDelegate : public QStyledItemDelegate {
public:
    // The delegate keeps a reference to the grid, which is also its parent, so it never outlives
    // the grid.
    TMarcaDelegate(const TDBGrid& grid, QObject* parent)
        : QStyledItemDelegate(parent), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        // The stored grid reference is const; Model() is reached through a const_cast to learn the
        // current row.
        if (index.row() == const_cast<TDBGrid&>(grid_).Model().CurrentRow())
            painter->fillRect(option.rect, TDBGrid::CurrentRowColor());
        QFont font = option.font;
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(Qt::red);
        // The mark is drawn two pixels in from the cell's left edge.
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data().toString());
        painter->restore();
    }

private:
    const TDBGrid& grid_;
};

// Keeps a grid from following its dataset for a block of changes.
class TControlsDisabled {
public:
    // Controls are disabled on construction and enabled in the destructor, so the grid follows its
    // dataset again on every way out of the block, exceptions included. Copying is deleted so each
    // disable gets exactly one enable.
    explicit TControlsDisabled(TDataSet& dataSet) : dataSet_(dataSet) {
        dataSet_.DisableControls();
    }
    ~TControlsDisabled() { dataSet_.EnableControls(); }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TDataSet& dataSet_;
};
} // namespace

// The modules are loaded after construction, which has created cdsModulo. If loading throws, the
// unique_ptr destroys the half-made form.
std::unique_ptr<TfrmBuscaFuncao> TfrmBuscaFuncao::Create(TUserControl* pUC) {
    auto form = std::make_unique<TfrmBuscaFuncao>(pUC);
    form->CarregarModulos();
    return form;
}

TfrmBuscaFuncao::TfrmBuscaFuncao(TUserControl* pUC) : FUserControl(pUC) {
    setWindowTitle(QStringLiteral("Localizar uma função"));

    // Designed in pixels for Tahoma; placed scaled to the font that stands in for it.
    const TDesignScale escala(this);
    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(escala.Y(73));
    Label1 = new QLabel(QStringLiteral("Modulo"), Panel1);
    Label1->move(escala.X(8), escala.Y(8));
    cbModulo = new QComboBox(Panel1);
    cbModulo->setGeometry(escala.Rect(8, 26, 180, 22));
    Label3 = new QLabel(QStringLiteral("Código"), Panel1);
    Label3->move(escala.X(196), escala.Y(8));
    edFunCod = new QLineEdit(Panel1);
    edFunCod->setGeometry(escala.Rect(196, 26, 60, 22));
    // Typing is limited to at most four digits; MontarConsulta still checks the text it gets.
    edFunCod->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}")), edFunCod));
    Label2 = new QLabel(QStringLiteral("Função"), Panel1);
    Label2->move(escala.X(264), escala.Y(8));
    edFunNome = new QLineEdit(Panel1);
    edFunNome->setGeometry(escala.Rect(264, 26, 230, 22));
    SetEditCharCase(edFunNome, TEditCharCase::ecUpperCase);
    btnFiltrar = new QToolButton(Panel1);
    btnFiltrar->setGeometry(escala.Rect(508, 14, 50, 44));
    btnFiltrar->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    btnFiltrar->setIconSize(QSize(32, 32));
    btnFiltrar->setFocusPolicy(Qt::StrongFocus);

    DBGrid1 = new TDBGrid(this);
    DBGrid1->SetDataSet(&cdsEscolha);
    TDBGridColumns colunas;
    colunas.Add(QStringLiteral("MODNOME"), QStringLiteral("Modulo"), 176);
    colunas.Add(QStringLiteral("FUNCOD"), QStringLiteral("Código"), 51);
    colunas.Add(QStringLiteral("FUNNOME"), QStringLiteral("Função"), 218);
    colunas.Add(QStringLiteral("Marca"));
    DBGrid1->SetColumns(colunas);
    // Column 3 is "Marca", the fourth column added above.
    DBGrid1->setItemDelegateForColumn(3, new TMarcaDelegate(*DBGrid1, DBGrid1));

    Label4 = new QLabel(QStringLiteral("F4 - Marca / Desmarca"), this);
    Label5 = new QLabel(QStringLiteral("F5 - Marca Tudo"), this);
    Label6 = new QLabel(QStringLiteral("F6 - Desmarca Tudo"), this);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    // With auto-default off, Enter reaches FormKeyPress instead of pressing a button.
    for (QPushButton* b : {btnCancelar, btnOk})
        b->setAutoDefault(false);

    auto* rodape = new QHBoxLayout;
    rodape->setContentsMargins(escala.X(8), escala.Y(4), escala.X(8), escala.Y(8));
    rodape->setSpacing(escala.X(16)); // the three key hints read apart
    rodape->addWidget(Label4);
    rodape->addWidget(Label5);
    rodape->addWidget(Label6);
    rodape->addStretch(1);
    rodape->addWidget(btnCancelar);
    rodape->addWidget(btnOk);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(rodape);
    resize(escala.Size(571, 435));
    setTabOrder(cbModulo, edFunCod);
    setTabOrder(edFunCod, edFunNome);
    setTabOrder(edFunNome, btnFiltrar);
    setTabOrder(btnFiltrar, DBGrid1);
    setTabOrder(DBGrid1, btnCancelar);
    setTabOrder(btnCancelar, btnOk);

    try {
        // cdsModulo holds the module list so the shared dataset can be closed and reused right
        // after loading.
        cdsModulo.AddField(QStringLiteral("MODCOD"), TFieldType::ftInteger);
        cdsModulo.AddField(QStringLiteral("MODNOME"), TFieldType::ftString, 50);
        cdsModulo.CreateDataSet();
    } catch (...) {
        ShowCurrentException();
    }

    connect(btnFiltrar, &QToolButton::clicked, this, guarded([this] { btnFiltrarClick(); }));
    connect(btnOk, &QPushButton::clicked, this, guarded([this] { btnOkClick(); }));
    connect(btnCancelar, &QPushButton::clicked, this, guarded([this] { btnCancelarClick(); }));
    connect(DBGrid1, &TDBGrid::DblClick, this, guarded([this] { DBGrid1DblClick(); }));
    // Keys typed in any of these controls pass through PreviewKeyPress first.
    PreviewKeys({cbModulo, edFunCod, edFunNome, btnFiltrar, DBGrid1, btnCancelar, btnOk});
}

// The dataset belongs to the component and is shared, so each use closes it and sets its own
// CommandText before opening.
TClientDataSet& TfrmBuscaFuncao::SharedDataSet() const {
    if (!FUserControl || !FUserControl->ClientDataSet)
        throw Exception(QStringLiteral("Controle de usuários sem ClientDataSet"));
    return *FUserControl->ClientDataSet;
}

// Marking and OK act only on an open, non-empty result.
bool TfrmBuscaFuncao::TemLinhas() const {
    return cdsEscolha.Active() && !cdsEscolha.IsEmpty();
}

// The modules are read inside the component's transaction and copied into cdsModulo before the
// shared dataset is closed and the transaction committed.
void TfrmBuscaFuncao::CarregarModulos() {
    FUserControl->iniciatrans();
    TClientDataSet& cds = SharedDataSet();
    cds.Close();
    cds.CommandText = QStringLiteral("SELECT MODCOD, MODNOME FROM UCMODULO ORDER BY MODNOME");
    cds.Open();
    cdsModulo.EmptyDataSet();
    for (cds.First(); !cds.Eof(); cds.Next()) {
        cdsModulo.Append();
        cdsModulo.FieldByName(QStringLiteral("MODCOD"))
            .SetAsInteger(cds.FieldByName(QStringLiteral("MODCOD")).AsInteger());
        cdsModulo.FieldByName(QStringLiteral("MODNOME"))
            .SetAsString(cds.FieldByName(QStringLiteral("MODNOME")).AsString());
        cdsModulo.Post();
    }
    cds.Close();
    FUserControl->CommitTrans();

    // The empty first item is "no module": the operator can go back to it after choosing one.
    cbModulo->clear();
    // The empty item has no data, so MontarConsulta adds no module condition for it.
    cbModulo->addItem(QString());
    for (cdsModulo.First(); !cdsModulo.Eof(); cdsModulo.Next())
        cbModulo->addItem(cdsModulo.FieldByName(QStringLiteral("MODNOME")).AsString(),
                          cdsModulo.FieldByName(QStringLiteral("MODCOD")).AsInteger());
    cbModulo->setCurrentIndex(0);
}

QString TfrmBuscaFuncao::MontarConsulta() const {
    QString sql = QStringLiteral("SELECT B.MODNOME, A.FUNCOD, A.FUNNOME, ' ' as Marca FROM "
                                 "UCFUNCOES A, UCMODULO B WHERE A.MODCOD=B.MODCOD");
    if (cbModulo->currentData().isValid())
        sql +=
            QStringLiteral(" and A.MODCOD = ") + QString::number(cbModulo->currentData().toInt());
    // Only digits go into the statement, whatever set the code field's text; anything else
    // matches no function.
    const QString codigo = edFunCod->text();
    // At most nine digits, so the code always fits an int.
    static const QRegularExpression digitos(QStringLiteral("^\\d{1,9}$"));
    if (!codigo.isEmpty())
        sql += QStringLiteral(" and A.FUNCOD = ") +
               (digitos.match(codigo).hasMatch() ? codigo : QStringLiteral("-1"));
    // The name goes between apostrophes with its own apostrophes doubled, so it is compared
    // literally and never ends the text early.
    if (!edFunNome->text().isEmpty())
        sql += QStringLiteral(" and A.FUNNOME LIKE (") +
               QuotedStr(QLatin1Char('%') + edFunNome->text() + QLatin1Char('%')) +
               QStringLiteral(")");
    // Each code is followed by a comma, and the closing 0 takes the place after the last one.
    if (!lFunJaTem.isEmpty()) {
        sql += QStringLiteral(" and A.FUNCOD not in (");
        for (int codigo : lFunJaTem)
            sql += QString::number(codigo) + QLatin1Char(',');
        sql += QStringLiteral("0)");
    }
    return sql + QStringLiteral(" order by B.MODNOME, A.FUNNOME");
}

// Filtering is switched off before the new rows arrive, so a filter left on by btnOkClick cannot
// hide them. The copy is taken inside the component's transaction, and the cursor starts on the
// first row.
void TfrmBuscaFuncao::AplicarFiltro() {
    const QString sql = MontarConsulta();
    FUserControl->iniciatrans();
    const TDataPacket dados = CopiarConsulta(SharedDataSet(), sql);
    cdsEscolha.SetFiltered(false);
    cdsEscolha.SetData(dados);
    FUserControl->CommitTrans();
    cdsEscolha.First();
}

void TfrmBuscaFuncao::btnFiltrarClick() {
    TButtonBusy busy(btnFiltrar);
    AplicarFiltro();
    // Focus moves to the grid so the arrows and F4 act on the new results at once.
    DBGrid1->setFocus();
}

void TfrmBuscaFuncao::MarcarDesmarcar() {
    if (!TemLinhas())
        return;
    TField& marca = cdsEscolha.FieldByName(QStringLiteral("Marca"));
    cdsEscolha.Edit();
    // Any value other than "X" becomes "X", so an empty or space mark both toggle to marked.
    marca.SetAsString(marca.AsString() != kMarcado ? kMarcado : kDesmarcado);
    cdsEscolha.Post();
}

void TfrmBuscaFuncao::MarcarTodos() {
    MarcarTodas(kMarcado);
}

void TfrmBuscaFuncao::DesmarcarTodos() {
    MarcarTodas(kDesmarcado);
}

void TfrmBuscaFuncao::MarcarTodas(const QString& marca) {
    if (!TemLinhas())
        return;
    // The grid is kept from redrawing at each row, and the bookmark brings the operator back to
    // the row they were on.
    TControlsDisabled suspenso(cdsEscolha);
    const TBookmark atual = cdsEscolha.GetBookmark();
    TField& campo = cdsEscolha.FieldByName(QStringLiteral("Marca"));
    for (cdsEscolha.First(); !cdsEscolha.Eof(); cdsEscolha.Next()) {
        cdsEscolha.Edit();
        campo.SetAsString(marca);
        cdsEscolha.Post();
    }
    cdsEscolha.GotoBookmark(atual);
}

void TfrmBuscaFuncao::btnOkClick() {
    if (!TemLinhas())
        return;
    // The current row's code is read before the filter moves the cursor.
    FwFunCod = cdsEscolha.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
    TControlsDisabled suspenso(cdsEscolha);
    cdsEscolha.SetFilter(QStringLiteral(" Marca = 'X'"));
    // Switching the filter off and on again applies it to the marks as they are now.
    cdsEscolha.SetFiltered(false);
    cdsEscolha.SetFiltered(true);
    if (cdsEscolha.IsEmpty()) {
        // Nothing marked: the whole list comes back, so the operator can go on marking.
        cdsEscolha.SetFiltered(false);
        return;
    }
    // lFunCod is rebuilt from the marked rows only, in grid order.
    lFunCod.clear();
    for (cdsEscolha.First(); !cdsEscolha.Eof(); cdsEscolha.Next())
        lFunCod << cdsEscolha.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
    accept();
}

void TfrmBuscaFuncao::btnCancelarClick() {
    // Both outputs are cleared, so a caller reading them after a rejected dialog finds nothing
    // chosen.
    FwFunCod = 0;
    lFunCod.clear();
    reject();
}

void TfrmBuscaFuncao::DBGrid1DblClick() {
    MarcarDesmarcar();
}

// FormKeyDown always runs first and never consumes the key; FormKeyPress alone decides whether the
// key stops here.
bool TfrmBuscaFuncao::PreviewKeyPress(QWidget* control, QKeyEvent* event) {
    FormKeyDown(control, event);
    return FormKeyPress(control, event);
}

void TfrmBuscaFuncao::FormKeyDown(QWidget* control, QKeyEvent* event) {
    // With no rows, the arrows and F4 to F6 do nothing here, while Enter and Escape are still
    // handled in FormKeyPress.
    if (!TemLinhas())
        return;
    // Up and Down move through the list from the filter fields too; the key goes on.
    if (control != DBGrid1) {
        if (event->key() == Qt::Key_Up)
            cdsEscolha.Prior();
        else if (event->key() == Qt::Key_Down)
            cdsEscolha.Next();
    }
    switch (event->key()) {
    case Qt::Key_F4:
        MarcarDesmarcar();
        break;
    case Qt::Key_F5:
        MarcarTodos();
        break;
    case Qt::Key_F6:
        DesmarcarTodos();
        break;
    default:
        break;
    }
}

bool TfrmBuscaFuncao::FormKeyPress(QWidget* control, QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter in the grid confirms as OK does; in any other control it moves focus to the next
        // one.
        if (control == DBGrid1)
            btnOk->click();
        else
            FocusNextControl(control);
        return true;
    case Qt::Key_Escape:
        // Escape cancels exactly as the Cancel button does.
        btnCancelar->click();
        return true;
    default:
        return false;
    }
}
