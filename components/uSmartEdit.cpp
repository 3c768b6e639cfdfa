/*
 * Implements TSmartEdit as a frame that holds a line edit, a watermark label laid over it, a clear
 * button, and a second button whose icon and action follow the layout. Each text change goes from
 * textChanged through TratarMudanca to EditChange. EditChange reformats dates, decimals and
 * searches by setting the text again with DefinirTexto, so the handling re-enters until the text
 * stops changing. An error raised there is handed back to the DefinirTexto call that caused it.
 * SetKeyValue and BuscarIncremental run SELECT statements on ClientDataSet, and the drop-down is
 * owned through FPopup: showPopup creates it and hidePopup releases it. FLigaDesligaTrataText
 * starts false, and only the end of a TTrataTextoDesligado block sets it true, so nothing beyond
 * the plain text change happens until SetKeyValue or a decimal edit's exit has run once.
 */
#include "uSmartEdit.h"
#include "dataset/ClientDataSet.h"
#include "uBuscaRapida.h"
#include "uCalendar.h"
#include "uFuncoesUteis.h"
#include "uListSearch.h"
#include "uSmartEditImagens.h"
#include "ui/DBGrid.h"
#include "ui/DesignScale.h"
#include "ui/Guarded.h"
#include "ui/PasswordEcho.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QToolButton>
#include <QValidator>
#include <climits>
#include <optional>

namespace {
// Grey used for the watermark text.
const QColor kCorMarcaDagua(160, 160, 164);
// Near-white background that AtualizarCor gives a read-only or disabled edit.
const QColor kCorInativo(252, 252, 252);
// Pattern used both to parse typed dates and to show a key date.
const QString kFormatoData = QStringLiteral("dd/MM/yyyy");
// Day zero: a date counts as its day distance from here, so 1899-12-31 is 1 and 2000-01-01 is
// 36526.
const QDate kDiaZero(1899, 12, 30);

// Converts typed text to the control's case and, where asked, accepts digits only.
class TSmartEditValidator : public QValidator {
public:
    // Set on the inner edit by AtualizarValidador only when the case is not normal or the edit
    // takes digits only.
    TSmartEditValidator(TEditCharCase charCase, bool somenteNumeros, QObject* parent)
        : QValidator(parent), charCase_(charCase), somenteNumeros_(somenteNumeros) {}

    // With digits only, an input that SomenteDigitos changes is refused whole, so one stray letter
    // blocks the keystroke. Otherwise the input is rewritten in place to the configured case and
    // accepted, and the cursor position is left alone.
    State validate(QString& input, int&) const override {
        if (somenteNumeros_ && SomenteDigitos(input) != input)
            return Invalid;
        input = ConvertCharCase(input, charCase_);
        return Acceptable;
    }

private:
    TEditCharCase charCase_;
    bool somenteNumeros_;
};

// Switches the text handling off for a block and on again on every way out.
class TTrataTextoDesligado {
public:
    // Handling goes off on entry.
    explicit TTrataTextoDesligado(bool& liga) : liga_(liga) { liga_ = false; }
    // Sets the flag to true on exit, not back to its earlier value, so even a block entered while
    // handling was already off leaves it on.
    ~TTrataTextoDesligado() { liga_ = true; }
    TTrataTextoDesligado(const TTrataTextoDesligado&) = delete;
    TTrataTextoDesligado& operator=(const TTrataTextoDesligado&) = delete;

private:
    bool& liga_;
};

// A date typed as "DD/MM/YYYY"; nullopt when it is none.
std::optional<QDate> LerData(const QString& texto) {
    // The format is strict, so an impossible day such as "31/02/2024" gives an invalid QDate and
    // therefore nullopt.
    const QDate data = QDate::fromString(texto, kFormatoData);
    if (!data.isValid())
        return std::nullopt;
    return data;
}

// A number typed with "," as the decimal separator.
std::optional<double> LerDecimal(QString texto) {
    // A "." is refused so that "1.5" is not read as one and a half; callers remove thousands marks
    // first.
    if (texto.contains(u'.'))
        return std::nullopt;
    texto.replace(u',', u'.');
    bool ok = false;
    const double valor = texto.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return valor;
}

// A key compared as a number: dates count days from day 0.
double ComoNumero(const Variant& value) {
    // A QDate gives its day count, e.g. 2000-01-01 gives 36526; a timestamp goes through its own
    // date-time conversion; anything else is read as a double, so the no-key value -1 gives -1.
    if (const QDate* d = value.Get<QDate>())
        return double(kDiaZero.daysTo(*d));
    if (value.Get<TTimeStamp>())
        return value.ToTimeStamp().ToDateTime();
    return value.ToDouble();
}

// Inverse of ComoNumero for numbers: the value is truncated toward zero and added to day zero, so
// 36526.75 becomes 2000-01-01.
QDate ComoData(const Variant& value) {
    if (const QDate* d = value.Get<QDate>())
        return *d;
    if (value.Get<TTimeStamp>())
        return value.ToTimeStamp().Date;
    return kDiaZero.addDays(qint64(ComoNumero(value)));
}

// The buttons never take focus, so clicking one leaves the caret and the focus events of the inner
// edit untouched; the arrow cursor replaces the edit's text cursor over them.
QToolButton* NovoBotao(QWidget* parent) {
    auto* botao = new QToolButton(parent);
    botao->setAutoRaise(true);
    botao->setFocusPolicy(Qt::NoFocus);
    botao->setIconSize(QSize(16, 16));
    botao->setCursor(Qt::ArrowCursor);
    return botao;
}
} // namespace

TSmartEdit::TSmartEdit(QWidget* parent) : QFrame(parent) {
    FEdit = new QLineEdit(this);
    FEdit->setFrame(false);
    // Routes the edit's keys, focus changes and resizes through eventFilter, where the
    // layout-specific handlers run.
    FEdit->installEventFilter(this);

    // A child of the edit, so it lies over the text area and moves with it.
    FLabelMarcaDagua = new QLabel(FEdit);
    FLabelMarcaDagua->setGeometry(FEdit->rect());
    FLabelMarcaDagua->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Inside the edit the label would take the edit's Text role (black like typed text): it
    // paints in its own WindowText role, the watermark colour.
    FLabelMarcaDagua->setForegroundRole(QPalette::WindowText);
    QPalette paleta = FLabelMarcaDagua->palette();
    paleta.setColor(QPalette::WindowText, kCorMarcaDagua);
    FLabelMarcaDagua->setPalette(paleta);
    // Lets a click on the watermark reach MarcaDAguaClick, which gives the edit focus.
    FLabelMarcaDagua->installEventFilter(this);
    FLabelMarcaDagua->raise();

    FButtonClear = NovoBotao(this);
    FButtonClear->setIcon(SmartEditImagem(QStringLiteral("BTNCLEAR")));
    // Shown later by EditEnter or EditChange, and only while the edit has focus.
    FButtonClear->hide();
    // Its icon, visibility and click action depend on the layout; the layout methods set them.
    FButton2 = NovoBotao(this);

    // The inner edit fills the control; the buttons stand at its right edge.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FButtonClear);
    layout->addWidget(FButton2);

    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    // The extra 2 pixels leave room for the 1-pixel sunken frame above and below the edit.
    resize(FEdit->sizeHint().width(), FEdit->sizeHint().height() + 2);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Focusing the frame itself focuses the inner edit.
    setFocusProxy(FEdit);

    // Not wrapped in guarded: TratarMudanca catches every error itself, because where the error
    // goes depends on who changed the text.
    connect(FEdit, &QLineEdit::textChanged, this, [this] { TratarMudanca(); });
    connect(FButtonClear, &QToolButton::clicked, this, guarded([this] { BtnLimparClick(); }));
    // One button serves two layouts; the password layout uses only its pressed and released
    // signals below.
    connect(FButton2, &QToolButton::clicked, this, guarded([this] {
                if (FLayoutEdit == TLayoutEdit::leDate)
                    BtnCalendarioClick();
                else if (FLayoutEdit == TLayoutEdit::leSearch)
                    BtnBuscarClick();
            }));
    connect(FButton2, &QToolButton::pressed, this, guarded([this] { BtnEspiarMouseDown(); }));
    connect(FButton2, &QToolButton::released, this, guarded([this] { BtnEspiarMouseUp(); }));

    // Runs the leText setup, which hides the second button; handling is still off, so nothing else
    // reacts.
    AplicarLayout();
    AtualizarCor();
}

TSmartEdit::~TSmartEdit() {
    // Errors from closing the dataset are shown, not allowed to leave the destructor.
    try {
        if (ClientDataSet)
            ClientDataSet->Close();
    } catch (...) {
        ShowCurrentException();
    }
    if (FPopup) {
        // Drops queued key events first, such as the End keys EditChange posts, so none is
        // delivered during teardown.
        LimparFilaTeclado();
        FPopup->close();
        // Deleted at once; unlike hidePopup, this does not check whether the popup is still in
        // use.
        FPopup.reset();
    }
}

// ---- Settings ---------------------------------------------------------------------------------

QString TSmartEdit::Text() const {
    return FEdit->text();
}

void TSmartEdit::SetText(const QString& value) {
    DefinirTexto(value);
}

QString TSmartEdit::Hint() const {
    return FEdit->toolTip();
}

void TSmartEdit::SetHint(const QString& value) {
    FEdit->setToolTip(value);
}

void TSmartEdit::SetLayoutEdit(TLayoutEdit value) {
    FLayoutEdit = value;
    AplicarLayout();
}

void TSmartEdit::SetCharCase(TEditCharCase value) {
    FCharCase = value;
    AtualizarValidador();
}

QString TSmartEdit::MarcaDAgua() const {
    return FLabelMarcaDagua->text();
}

void TSmartEdit::SetMarcaDAgua(const QString& value) {
    FLabelMarcaDagua->setText(value);
}

QFont TSmartEdit::MarcaDAguaFont() const {
    return FLabelMarcaDagua->font();
}

void TSmartEdit::SetMarcaDAguaFont(const QFont& value) {
    FLabelMarcaDagua->setFont(value);
}

int TSmartEdit::MaxLength() const {
    // QLineEdit's default limit, 32767, is reported as 0, so an explicit limit of 32767 also reads
    // back as 0.
    return FEdit->maxLength() == 32767 ? 0 : FEdit->maxLength();
}

void TSmartEdit::SetMaxLength(int value) {
    // Zero or a negative value restores the default limit.
    FEdit->setMaxLength(value > 0 ? value : 32767);
}

bool TSmartEdit::SomenteLeitura() const {
    return FEdit->isReadOnly();
}

void TSmartEdit::SetSomenteLeitura(bool value) {
    FEdit->setReadOnly(value);
    // BtnLimparClick also checks read-only, so disabling the button is not the only guard.
    FButtonClear->setEnabled(!value);
    AtualizarCor();
}

bool TSmartEdit::Enabled() const {
    return FEdit->isEnabled();
}

void TSmartEdit::SetEnabled(bool value) {
    FEdit->setEnabled(value);
    AtualizarCor();
}

void TSmartEdit::AtualizarCor() {
    // Read-only and disabled look the same.
    const bool inativo = FEdit->isReadOnly() || !FEdit->isEnabled();
    QPalette paleta = FEdit->palette();
    // Sets all three colour groups, so the colour holds whether the window is active, inactive or
    // disabled.
    for (QPalette::ColorGroup grupo : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        paleta.setColor(grupo, QPalette::Base, inativo ? kCorInativo : QColor(Qt::white));
    FEdit->setPalette(paleta);
    QPalette propria = palette();
    // The frame's own background copies the edit's base so the button strip matches the edit;
    // without autoFillBackground it would not be painted.
    propria.setColor(QPalette::Window, paleta.color(QPalette::Active, QPalette::Base));
    setPalette(propria);
    setAutoFillBackground(true);
}

void TSmartEdit::AtualizarValidador() {
    // The old validator is replaced before it is deleted, so the edit never holds a freed one.
    const QValidator* antigo = FEdit->validator();
    FEdit->setValidator(FCharCase == TEditCharCase::ecNormal && !FSomenteNumeros
                            ? nullptr
                            : new TSmartEditValidator(FCharCase, FSomenteNumeros, FEdit));
    // Only a validator parented to the edit, as the ones made here are, is deleted.
    if (antigo && antigo->parent() == FEdit)
        delete antigo;
}

void TSmartEdit::SetBuscaRapida(TBuscaRapida* Value) {
    // Null only clears the link; settings taken from an earlier search stay.
    FBuscaRapida = Value;
    if (!Value)
        return;
    // Each setting is copied only while still empty, so values set on the control itself win.
    if (TableName.isEmpty())
        TableName = Value->NomeTabela;
    if (KeyField.isEmpty())
        KeyField = Value->CampoChave;
    if (ListField.isEmpty())
        ListField = Value->CampoLista;
    if (FiltroDefault.isEmpty())
        FiltroDefault = Value->FiltroDefault;
    // SetColumns refers to the search's collection; it does not copy it.
    if (Columns().IsEmpty())
        SetColumns(&Value->ColunasGrid());
    if (!ClientDataSet)
        ClientDataSet = Value->ClientDataSet;
}

// ---- Layouts ----------------------------------------------------------------------------------
// Each layout sets what it needs and undoes nothing another layout set.

void TSmartEdit::AplicarLayout() {
    // Reached from the constructor and from SetLayoutEdit after FLayoutEdit already holds the new
    // value.
    switch (FLayoutEdit) {
    case TLayoutEdit::leText:
        ConfigurarLayoutTexto();
        break;
    case TLayoutEdit::leInteger:
        ConfigurarLayoutInteiro();
        break;
    case TLayoutEdit::lePassword:
        ConfigurarLayoutSenha();
        break;
    case TLayoutEdit::leDate:
        ConfigurarLayoutData();
        break;
    case TLayoutEdit::leDouble:
        ConfigurarLayoutDecimal();
        break;
    case TLayoutEdit::leSearch:
        ConfigurarLayoutBusca();
        break;
    }
}

// The validator depends on the digits-only flag, so it is rebuilt after every layout change.
void TSmartEdit::PrepararEdit(QLineEdit::EchoMode eco, bool somenteNumeros) {
    FEdit->setEchoMode(eco);
    FSomenteNumeros = somenteNumeros;
    AtualizarValidador();
}

void TSmartEdit::ConfigurarLayoutTexto() {
    PrepararEdit(QLineEdit::Normal, false);
    FButton2->hide();
}

void TSmartEdit::ConfigurarLayoutInteiro() {
    // Cleared before the digits-only validator goes on, since a validator checks only later input,
    // not the text already in the edit.
    DefinirTexto(QString());
    PrepararEdit(QLineEdit::Normal, true);
    FButton2->hide();
}

void TSmartEdit::ConfigurarLayoutSenha() {
    // Password echo set up by the shared helper before the echo mode is set.
    SetPasswordEcho(FEdit);
    PrepararEdit(QLineEdit::Password, false);
    FButton2->setIcon(SmartEditImagem(QStringLiteral("BTNESPIAR")));
    FButton2->show();
}

void TSmartEdit::ConfigurarLayoutData() {
    // Cleared so that text from another layout is not taken as a date.
    DefinirTexto(QString());
    PrepararEdit(QLineEdit::Normal, false);
    // Exactly the length of "DD/MM/YYYY"; this limit, like the right alignment of the decimal
    // layout, stays if the layout changes later.
    FEdit->setMaxLength(10);
    FButton2->setIcon(SmartEditImagem(QStringLiteral("BTNCALENDAR")));
    FButton2->show();
}

void TSmartEdit::ConfigurarLayoutDecimal() {
    PrepararEdit(QLineEdit::Normal, false);
    FEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FButton2->hide();
}

void TSmartEdit::ConfigurarLayoutBusca() {
    PrepararEdit(QLineEdit::Normal, false);
    FButton2->setIcon(SmartEditImagem(QStringLiteral("BTNBUSCAR")));
    FButton2->show();
}

// ---- Key value --------------------------------------------------------------------------------

void TSmartEdit::SetKeyValue(const Variant& Value) {
    // Runs before FKeyValue changes, so the handler still reads the previous KeyValue().
    if (OnAfterSetKeyValue)
        OnAfterSetKeyValue(Value);
    FKeyValue = Value;

    // Cleared first, so a key with no row, or no key at all, leaves the description empty.
    if (LabelDescricao) {
        LabelDescricao->clear();
        LabelDescricao->setToolTip(QString());
    }
    {
        // With handling off, the texts set below run no mask or search; a search would call
        // SetKeyValue(-1) again and forget the key being set.
        TTrataTextoDesligado desligado(FLigaDesligaTrataText);
        if (FLayoutEdit == TLayoutEdit::leDate) {
            // Only a positive value sets a date: for -1 or day zero the text stays as it was,
            // while 36526 shows "01/01/2000".
            if (ComoNumero(Value) > 0)
                DefinirTexto(ComoData(Value).toString(kFormatoData));
        } else if (FLayoutEdit == TLayoutEdit::leSearch) {
            // No dataset or no key (-1) empties the text without querying.
            if (!ClientDataSet || SemChave(FKeyValue)) {
                DefinirTexto(QString());
            } else {
                // Each name built into the statement passes TBuscaRapida::CheckName first; the key
                // value goes in through QuotedStr.
                TBuscaRapida::CheckName(ListField);
                TBuscaRapida::CheckName(KeyField);
                TBuscaRapida::CheckName(TableName);
                // The description column is added only when it is not the list column (compared
                // ignoring case), so the same column is never selected twice.
                const bool comDescricao = !LabelFieldName.isEmpty() && LabelDescricao &&
                                          LabelFieldName.toUpper() != ListField.toUpper();
                if (comDescricao)
                    TBuscaRapida::CheckName(LabelFieldName);
                TClientDataSet& cds = *ClientDataSet;
                cds.Close();
                QString sql =
                    QStringLiteral("Select ") + ListField + QStringLiteral(", ") + KeyField;
                if (comDescricao)
                    sql += QStringLiteral(", ") + LabelFieldName;
                // E.g. ListField NOME, KeyField ID, TableName CLIENTE and key 7 give "Select NOME,
                // ID From CLIENTE where ID = " followed by 7 quoted by QuotedStr.
                sql += QStringLiteral(" From ") + TableName + QStringLiteral(" where ") + KeyField +
                       QStringLiteral(" = ") + QuotedStr(Value.ToString());
                // FiltroDefault is appended as-is, so it must begin with its own "and".
                if (!FiltroDefault.trimmed().isEmpty())
                    sql += FiltroDefault;
                cds.CommandText = sql;
                cds.Open();
                if (!cds.IsEmpty()) {
                    DefinirTexto(cds.FieldByName(ListField).AsString());
                    // When LabelFieldName names the list column it was not added again, yet it can
                    // still be read because that column is in the result.
                    if (LabelDescricao && !LabelFieldName.isEmpty()) {
                        const QString descricao = cds.FieldByName(LabelFieldName).AsString();
                        LabelDescricao->setText(descricao);
                        LabelDescricao->setToolTip(descricao);
                    }
                    // When no row matches, the dataset stays open, the text keeps its old value
                    // and the drop-down stays.
                    cds.Close();
                    hidePopup();
                }
            }
        }
        // Only hides the watermark; an empty text does not show it here, because EditChange, which
        // shows it, is off in this block.
        if (!FEdit->text().isEmpty())
            MostrarMarcaDagua(false);
    }
    // Runs after handling is back on.
    if (OnSetKeyValue)
        OnSetKeyValue(*this);
}

// ---- Text changes -----------------------------------------------------------------------------

void TSmartEdit::DefinirTexto(const QString& value) {
    // A counter, not a flag: EditChange calls DefinirTexto from inside a change, so calls nest.
    // E.g. a date edit turns "123" into "12/3"; the nested change formats "12/3" to the same text,
    // QLineEdit emits no further change, and the recursion stops.
    ++FDefinindoTexto;
    FEdit->setText(value);
    --FDefinindoTexto;
    // An error of the change handling this text ran goes on from here, as if that handling
    // had been called directly.
    if (FErroMudanca)
        std::rethrow_exception(std::exchange(FErroMudanca, nullptr));
}

// Called for every textChanged, whether the user typed or the code set the text.
void TSmartEdit::TratarMudanca() {
    try {
        EditChange();
    } catch (...) {
        // A change the control itself made hands the error back to where the text was set;
        // one the user typed goes to the default error display.
        if (FDefinindoTexto > 0) {
            FErroMudanca = std::current_exception();
        } else {
            ShowCurrentException();
        }
    }
}

void TSmartEdit::EditChange() {
    // With handling off, a change does nothing else: no watermark, no key reset, no OnChange.
    if (!FLigaDesligaTrataText)
        return;
    // Each reformat sets the text again, so the nested change repeats the steps below before this
    // call continues.
    if (FLayoutEdit == TLayoutEdit::leDate)
        DefinirTexto(FormatarData(FEdit->text()));
    else if (FLayoutEdit == TLayoutEdit::leDouble)
        DefinirTexto(FormatarDecimal(FEdit->text()));
    else if (FLayoutEdit == TLayoutEdit::leSearch)
        DefinirTexto(BuscarIncremental(FEdit->text()));

    if (!FEdit->text().isEmpty()) {
        MostrarMarcaDagua(false);
    } else {
        // Empty text forgets the key directly, without SetKeyValue: no events, no query, no
        // description cleared.
        FKeyValue = Variant(-1);
        MostrarMarcaDagua(true);
    }
    // The clear button follows focus, even while the text is empty.
    FButtonClear->setVisible(FEdit->hasFocus());
    // The posted End passes through eventFilter like a real key, so OnKeyDown and OnKeyUp handlers
    // see a Key_End they did not type.
    if (FLayoutEdit != TLayoutEdit::leText) // the caret goes to the end of the text
        QCoreApplication::postEvent(FEdit,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier));
    if (OnChange)
        OnChange(*this);
}

void TSmartEdit::MostrarMarcaDagua(bool mostrar) {
    // Visibility alone decides whether the watermark shows; raise and lower only order it among
    // the edit's children.
    FLabelMarcaDagua->setVisible(mostrar);
    if (mostrar)
        FLabelMarcaDagua->raise();
    else
        FLabelMarcaDagua->lower();
}

// Throws for the first missing setting, in this order; the message names the control by its
// objectName.
void TSmartEdit::ChecarConfiguracaoBusca() const {
    const QString nome = objectName();
    if (!ClientDataSet)
        throw Exception(QStringLiteral("Configure a propriedade ClientDataSet de ") + nome);
    if (KeyField.isEmpty())
        throw Exception(QStringLiteral("Configure a propriedade KeyField de ") + nome);
    if (ListField.isEmpty())
        throw Exception(QStringLiteral("Configure a propriedade ListField de ") + nome);
    if (TableName.isEmpty())
        throw Exception(QStringLiteral("Configure a propriedade TableName de ") + nome);
    if (Columns().IsEmpty())
        throw Exception(QStringLiteral("Configure a propriedade Columns de ") + nome);
}

QString TSmartEdit::BuscarIncremental(const QString& S) {
    ChecarConfiguracaoBusca();
    // Besides forgetting the key, SetKeyValue here clears LabelDescricao and raises
    // OnAfterSetKeyValue and OnSetKeyValue.
    if (!SemChave(FKeyValue))
        SetKeyValue(Variant(-1)); // typing forgets the chosen key

    TClientDataSet& cds = *ClientDataSet;
    cds.Close();
    cds.FieldDefs.Clear();
    // With QTDCharFind 3, typing "ab" closes the list and clears the filter without any query; the
    // text is returned unchanged.
    if (S.size() < QTDCharFind) {
        hidePopup();
        cds.Close();
        cds.SetFilter(QString());
        cds.SetFiltered(false);
        return S;
    }

    // Column names joined with ", ", e.g. "NOME, CIDADE"; a column without FieldName stops the
    // search with an error.
    QString campos;
    for (const TDBGridColumn& coluna : Columns()) {
        if (coluna.FieldName.isEmpty())
            throw Exception(QStringLiteral("Clique na propriedade Columns do campo \r\n< ") +
                            objectName() +
                            QStringLiteral(" > e configure a propriedade FieldName \r\r\n"
                                           "..: SE-001 :.."));
        TBuscaRapida::CheckName(coluna.FieldName);
        campos += (campos.isEmpty() ? QString() : QStringLiteral(", ")) + coluna.FieldName;
    }
    TBuscaRapida::CheckName(TableName);
    TBuscaRapida::CheckName(ListField);
    // Only the first QTDCharFind characters go into LIKE: with 1 and "ana", every row starting
    // with "a" is fetched, and Locate then moves to the first row matching "ana" ignoring case.
    // FiltroDefault comes before Order By.
    cds.CommandText = QStringLiteral("Select ") + campos + QStringLiteral(" From ") + TableName +
                      QStringLiteral(" Where ") + ListField + QStringLiteral(" Like (") +
                      QuotedStr(S.left(QTDCharFind) + u'%') + QStringLiteral(") ") +
                      QStringLiteral(" ") + FiltroDefault + QStringLiteral(" Order By ") +
                      ListField;
    cds.Open();
    try {
        cds.Locate(ListField, Variant(S), loCaseInsensitive | loPartialKey);
    } catch (...) {
        // The row stays where it is.
    }
    // The list opens on the first search only; later keystrokes reopen the dataset under the same
    // list.
    if (!FPopup) {
        showPopup();
        FEdit->activateWindow(); // the list opens beside the edit, which keeps the keys
    }
    FEdit->setFocus();
    // Caret to the end without a selection, so the next keystroke appends.
    FEdit->end(false);
    return S;
}

// ---- Inner edit and buttons -------------------------------------------------------------------

bool TSmartEdit::eventFilter(QObject* watched, QEvent* event) {
    // Errors of any handler are shown and the event still goes on to the base filter.
    try {
        if (watched == FEdit) {
            switch (event->type()) {
            case QEvent::KeyPress: {
                auto* tecla = static_cast<QKeyEvent*>(event);
                int key = tecla->key();
                // Search keys never reach OnKeyDown and are never consumed, so the edit also gets
                // them.
                if (FLayoutEdit == TLayoutEdit::leSearch) {
                    EditBuscaKeyDown(key);
                } else {
                    EditKeyDown(key, tecla->modifiers());
                    // A handler sets its copy of the key to 0 to stop the edit from receiving it.
                    if (key == 0) // the handler consumed the key
                        return true;
                }
                break;
            }
            case QEvent::KeyRelease: {
                auto* tecla = static_cast<QKeyEvent*>(event);
                int key = tecla->key();
                EditKeyUp(key, tecla->modifiers());
                if (key == 0)
                    return true;
                break;
            }
            case QEvent::Resize:
                FLabelMarcaDagua->setGeometry(FEdit->rect()); // the watermark fills the edit
                break;
            case QEvent::FocusIn:
            case QEvent::FocusOut: {
                // Another window taking or giving back the activation (a drop-down, a dialog)
                // neither enters nor leaves the control.
                const Qt::FocusReason razao = static_cast<QFocusEvent*>(event)->reason();
                if (razao == Qt::ActiveWindowFocusReason || razao == Qt::PopupFocusReason)
                    break;
                if (event->type() == QEvent::FocusIn)
                    EditEnter();
                else
                    EditExit();
                break;
            }
            default:
                break;
            }
        } else if (watched == FLabelMarcaDagua && event->type() == QEvent::MouseButtonPress) {
            MarcaDAguaClick();
        }
    } catch (...) {
        ShowCurrentException();
    }
    // Events not consumed above go to the base filter.
    return QFrame::eventFilter(watched, event);
}

void TSmartEdit::EditKeyDown(int& key, Qt::KeyboardModifiers shift) {
    if (OnKeyDown)
        OnKeyDown(*FEdit, key, shift);
}

void TSmartEdit::EditKeyUp(int& key, Qt::KeyboardModifiers shift) {
    if (OnKeyUp)
        OnKeyUp(*FEdit, key, shift);
}

void TSmartEdit::EditBuscaKeyDown(int key) {
    TClientDataSet* cds = ClientDataSet;
    const bool aberto = cds && cds->Active();
    // Up and Down move the current row of the open dataset.
    if (key == Qt::Key_Up && aberto)
        cds->Prior();
    else if (key == Qt::Key_Down && aberto)
        cds->Next();
    else if (key == Qt::Key_Delete)
        BtnLimparClick();
    else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && aberto) {
        // Enter on an empty result chooses nothing.
        if (!cds->IsEmpty())
            SetKeyValue(cds->FieldByName(KeyField).Value());
    } else if (key == Qt::Key_Escape)
        hidePopup();
}

// The clear button appears on entry only when there is text to clear.
void TSmartEdit::EditEnter() {
    if (!FEdit->text().isEmpty())
        FButtonClear->show();
    if (OnEnter)
        OnEnter(*FEdit);
}

void TSmartEdit::EditExit() {
    // Steps run in order; if the decimal format throws, eventFilter shows the error and the clear
    // button hiding and OnExit are skipped.
    hidePopup();
    if (FLayoutEdit == TLayoutEdit::leDouble)
        FormatarNumeroNaSaida();
    // Search text typed without choosing a row is discarded on exit.
    if (FLayoutEdit == TLayoutEdit::leSearch && SemChave(FKeyValue))
        BtnLimparClick(); // leaving without a chosen key empties the control
    FButtonClear->hide();
    if (OnExit)
        OnExit(*this);
}

void TSmartEdit::MarcaDAguaClick() {
    FEdit->setFocus();
}

void TSmartEdit::BtnLimparClick() {
    // Same guard as the disabled clear button, so Delete in a read-only search does nothing.
    if (SomenteLeitura())
        return;
    // The key is reset first; the empty text set afterwards then runs the change handling with the
    // key already gone.
    SetKeyValue(Variant(-1));
    DefinirTexto(QString());
    hidePopup();
}

void TSmartEdit::BtnBuscarClick() {
    // The list closes even on a read-only control.
    hidePopup();
    if (SomenteLeitura())
        return;
    FEdit->setFocus();
    // A handler replaces the quick-search dialog entirely.
    if (OnSearchClick) {
        OnSearchClick(*FButton2);
        return;
    }
    if (!FBuscaRapida)
        return;
    // Copied on each click, so the dialog always uses the current filter.
    FBuscaRapida->FiltroDefault = FiltroDefault;
    // A dialog closed from its title bar leaves the values as they were; those of an earlier
    // look-up are no choice of this dialog.
    FBuscaRapida->Limpar();
    FBuscaRapida->showFormBusca();
    // An empty key means nothing was chosen; the control keeps its key.
    if (!FBuscaRapida->ValorChave.IsEmpty()) {
        SetKeyValue(FBuscaRapida->ValorChave);
        MostrarMarcaDagua(false);
    }
}

void TSmartEdit::BtnCalendarioClick() {
    if (SomenteLeitura())
        return;
    // Disabled while the calendar opens so a second click cannot open another; the guard below
    // re-enables it on every way out, exceptions included.
    FButton2->setEnabled(false);
    struct TReabilitar {
        TSmartEdit& edit;
        ~TReabilitar() {
            // An open calendar enables the button again when it closes.
            if (!edit.FPopup || !edit.FPopup->isVisible())
                edit.FButton2->setEnabled(true);
        }
    } reabilitar{*this};
    showPopup();
}

void TSmartEdit::BtnEspiarMouseDown() {
    // The password shows only while the button is held down.
    if (FLayoutEdit == TLayoutEdit::lePassword)
        FEdit->setEchoMode(QLineEdit::Normal);
}

void TSmartEdit::BtnEspiarMouseUp() {
    if (FLayoutEdit == TLayoutEdit::lePassword)
        FEdit->setEchoMode(QLineEdit::Password);
}

// ---- Drop-downs -------------------------------------------------------------------------------

QPoint TSmartEdit::PosicaoPopup(TLayoutEdit layout, QPoint p, QSize controle, QSize popup,
                                QSize tela) {
    // Below the control, or above when it would pass the screen's bottom: with a 1080-pixel
    // screen, p.y 1000, control 22 and popup 200, 1222 > 1080 gives y = 800. Only the screen's
    // size is compared, not its position.
    int y = p.y() + controle.height();
    if (tela.height() < y + popup.height())
        y = p.y() - popup.height();
    int x = p.x();
    // The list is left-aligned and moves to end at the control's right edge only if it would pass
    // the screen's right side.
    if (layout == TLayoutEdit::leSearch) {
        if (tela.width() < p.x() + popup.width())
            x = p.x() - (popup.width() - controle.width());
    } else {
        // The calendar ends at the control's right edge unless that goes past 0: p.x 10, control
        // 100, popup 250 gives -140, so x = 10.
        x = p.x() - (popup.width() - controle.width());
        if (x < 0)
            x = p.x();
    }
    return {x, y};
}

void TSmartEdit::showPopup() {
    // Other layouts have no drop-down.
    if (FLayoutEdit != TLayoutEdit::leDate && FLayoutEdit != TLayoutEdit::leSearch)
        return;
    hidePopup(); // a calendar that closed itself is still held
    if (FLayoutEdit == TLayoutEdit::leDate) {
        auto calendario = std::make_unique<TfCalendar>(this);
        TfCalendar* c = calendario.get();
        // FPopup owns it before it is configured; c keeps access to the calendar widget.
        FPopup = std::move(calendario);
        c->calendario->setVerticalHeaderFormat(WeekNumbers ? QCalendarWidget::ISOWeekNumbers
                                                           : QCalendarWidget::NoVerticalHeader);
        // Only a complete 10-character text is read as a date; otherwise the calendar opens on
        // today.
        c->calendario->setSelectedDate(Text().size() == 10 ? AsDate() : QDate::currentDate());
    } else {
        auto lista = std::make_unique<TfListSearch>(this);
        lista->SetDataSet(ClientDataSet);
        lista->SetColumns(Columns());
        // 50 pixels and the columns' widths, all scaled to the list's font.
        int largura = TDesignScale(lista.get()).X(50);
        for (const TDBGridColumn& coluna : Columns())
            largura += lista->DBGridList->ShownWidth(coluna);
        // Only the width is set; the list keeps its own height.
        lista->resize(largura, lista->height());
        FPopup = std::move(lista);
    }

    // With no screen at all, the size is unbounded, so the drop-down never flips.
    const QScreen* tela = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize tamanhoTela = tela ? tela->geometry().size() : QSize(INT_MAX, INT_MAX);
    // The frame geometry counts the window frame, so the decorated window fits.
    FPopup->move(PosicaoPopup(FLayoutEdit, mapToGlobal(QPoint(0, 0)), size(),
                              FPopup->frameGeometry().size(), tamanhoTela));
    FPopup->show();
    // The calendar takes activation and focus; the list does not, so the edit keeps receiving the
    // typed keys.
    if (FLayoutEdit == TLayoutEdit::leDate) {
        FPopup->raise();
        FPopup->activateWindow();
        static_cast<TfCalendar*>(FPopup.get())->calendario->setFocus();
    }
}

void TSmartEdit::hidePopup() {
    if (!FPopup)
        return;
    // Queued key events are dropped before the popup goes.
    LimparFilaTeclado();
    // FPopup is empty before close runs, so a close handler that calls hidePopup again finds
    // nothing to free.
    std::unique_ptr<TfPopup> popup = std::move(FPopup);
    popup->close();
    if (popup->EmUso()) // its own handler is still running: released once that returns
        popup.release()->deleteLater();
}

void TSmartEdit::LimparFilaTeclado() {
    // A null receiver removes these events for every object in the application, not just this
    // control.
    QCoreApplication::removePostedEvents(nullptr, QEvent::KeyPress);
    QCoreApplication::removePostedEvents(nullptr, QEvent::KeyRelease);
}

void TSmartEdit::enableButton2() {
    FButton2->setEnabled(true);
}

// ---- Small operations -------------------------------------------------------------------------

void TSmartEdit::Clear() {
    // Goes through the button, so when it is disabled (read-only) nothing is cleared.
    FButtonClear->click();
}

void TSmartEdit::SelectAll() {
    FEdit->selectAll();
}

void TSmartEdit::SetFocus() {
    setFocus();
    FEdit->setFocus();
}

QString TSmartEdit::OperadorString() const {
    switch (OperadorLogico) {
    case TOperadorLogico::olNenhum:
        return {};
    case TOperadorLogico::olIgual:
        return QStringLiteral("=");
    case TOperadorLogico::olDiferente:
        return QStringLiteral("<>");
    case TOperadorLogico::olMaior:
        return QStringLiteral(">");
    case TOperadorLogico::olMenor:
        return QStringLiteral("<");
    case TOperadorLogico::olMaiorIgual:
        return QStringLiteral(">=");
    case TOperadorLogico::olMenorIgual:
        return QStringLiteral("<=");
    case TOperadorLogico::olLikeTextLeft:
        return QStringLiteral("Like%");
    case TOperadorLogico::olLikeTextMiddle:
        return QStringLiteral("%Like%");
    case TOperadorLogico::olLikeTextHight:
        return QStringLiteral("%Like");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// ---- Typed input ------------------------------------------------------------------------------

QString TSmartEdit::FormatarData(const QString& S) {
    // Digits regrouped as "DD/MM/YYYY" on each change: "12" stays "12", "123" becomes "12/3",
    // "12345" becomes "12/34/5". Digits after the eighth are dropped.
    if (S.isEmpty())
        return S;
    const QString D = SomenteDigitos(S);
    const QString dia = D.left(2);
    const QString mes = D.mid(2, 2);
    const QString ano = D.mid(4, 4);
    QString resultado = D.size() > 2 ? dia + u'/' : D;
    if (!mes.isEmpty())
        resultado += mes;
    if (!ano.isEmpty())
        resultado += u'/' + ano;
    // Checked only when complete: "31/02/2024" empties the edit and raises the error, which
    // reaches the user through TratarMudanca.
    if (resultado.size() == 10 && !LerData(resultado)) {
        DefinirTexto(QString());
        throw Exception(QStringLiteral("Data inválida!"));
    }
    return resultado;
}

// For the characters SomenteNumeros leaves, the first comma is kept, later commas are dropped, and
// at most DecimalPlaces digits follow the comma. With 2: "12,345" becomes "12,34", "1,2,3" becomes
// "1,23", and ",5" becomes "0,5". With 0, "1,5" becomes "1,".
QString TSmartEdit::FormatarDecimal(const QString& S) const {
    QString resultado;
    bool virgula = false;
    int decimais = 0;
    for (QChar c : SomenteNumeros(S)) {
        if (c == u',') {
            if (!virgula)
                resultado += c;
            virgula = true;
            continue;
        }
        if (virgula)
            ++decimais;
        if (decimais <= DecimalPlaces)
            resultado += c;
    }
    if (resultado.startsWith(u','))
        resultado.prepend(u'0');
    return resultado;
}

void TSmartEdit::FormatarNumeroNaSaida() {
    // Handling is off so the formatted text, thousands marks included, is not reformatted by
    // FormatarDecimal. Handling is left on afterwards.
    TTrataTextoDesligado desligado(FLigaDesligaTrataText);
    const QString texto = FEdit->text();
    if (texto.isEmpty())
        return;
    // Typing drops every ".", so the only ones are the thousands marks of an earlier exit.
    const std::optional<double> valor = LerDecimal(QString(texto).remove(u'.'));
    if (!valor)
        throw Exception(QStringLiteral("'") + texto +
                        QStringLiteral("' não é um valor de ponto flutuante válido"));
    DefinirTexto(FormatarNumero(DisplayFormat, *valor));
}

QDate TSmartEdit::AsDate() const {
    const QString texto = FEdit->text();
    // An empty text gives day zero instead of an error.
    if (texto.isEmpty())
        return kDiaZero;
    const std::optional<QDate> data = LerData(texto);
    if (!data)
        throw Exception(texto + QStringLiteral(" Não é uma data válida!"));
    return *data;
}

int TSmartEdit::AsInteger() const {
    const QString texto = FEdit->text();
    bool ok = false;
    // "-12" reads as 12. Empty text and values beyond int's range fail toInt and raise the error.
    const int valor = SomenteDigitos(texto).toInt(&ok);
    if (!ok)
        throw Exception(texto + QStringLiteral(" Não é um inteiro válido"));
    return valor;
}

double TSmartEdit::AsDouble() const {
    const QString texto = FEdit->text();
    if (texto.isEmpty())
        return 0;
    // An empty text gives 0, but text that leaves nothing readable raises the error.
    const std::optional<double> valor = LerDecimal(SomenteNumeros(texto));
    if (!valor)
        throw Exception(texto + QStringLiteral(" Não é um valor decimal válido"));
    return *valor;
}

QString TSmartEdit::AsString() const {
    return FEdit->text();
}
