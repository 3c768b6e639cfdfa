#pragma once
// TSmartEdit: one edit control that by its layout is a plain text edit, an integer edit, a
// password edit with a reveal button, a date edit with a calendar drop-down, a decimal edit,
// or a lookup edit that finds a row of a table while the user types (a list drops down) or
// through a quick search, and keeps that row's key in KeyValue (-1, or any value whose text is
// "-1", means no key).
#include "ui/DBGridColumns.h"
#include "ui/EditCharCase.h"
#include "variant/Variant.h"

#include <QFrame>
#include <QLineEdit>
#include <exception>
#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class TBuscaRapida;
class TClientDataSet;
class TfPopup;

enum class TLayoutEdit { leText, leInteger, lePassword, leDate, leDouble, leSearch };

enum class TOperadorLogico {
    olNenhum,
    olIgual,
    olDiferente,
    olMaior,
    olMenor,
    olMaiorIgual,
    olMenorIgual,
    olLikeTextLeft,
    olLikeTextMiddle,
    olLikeTextHight
};

using TSmartEditNotifyEvent = std::function<void(QObject& Sender)>;
using TSmartEditKeyEvent =
    std::function<void(QObject& Sender, int& Key, Qt::KeyboardModifiers Shift)>;
// Raised with the key being assigned, before KeyValue holds it.
using TAfterSetKeyValue = std::function<void(const Variant& Value)>;

class TSmartEdit : public QFrame {
    Q_OBJECT
public:
    explicit TSmartEdit(QWidget* parent = nullptr); // never throws
    ~TSmartEdit() override;                         // closes ClientDataSet, frees the drop-down

    // Text and look (the inner edit's own settings).
    QString Text() const;
    void SetText(const QString& value); // runs the change handling; its error comes back here
    QString Hint() const;
    void SetHint(const QString& value);
    TLayoutEdit LayoutEdit() const { return FLayoutEdit; }
    void SetLayoutEdit(TLayoutEdit value);
    TEditCharCase CharCase() const { return FCharCase; }
    void SetCharCase(TEditCharCase value);
    QString MarcaDAgua() const; // watermark shown over the empty edit
    void SetMarcaDAgua(const QString& value);
    QFont MarcaDAguaFont() const;
    void SetMarcaDAguaFont(const QFont& value);
    int MaxLength() const; // 0: no limit
    void SetMaxLength(int value);
    bool SomenteLeitura() const;
    void SetSomenteLeitura(bool value);
    bool Enabled() const; // of the inner edit; the control and its buttons stay enabled
    void SetEnabled(bool value);

    // Plain settings.
    bool WeekNumbers = false; // the calendar shows week numbers
    QString DisplayFormat;    // number pattern applied when a decimal edit is left
    int DecimalPlaces = 2;    // decimals kept while typing a decimal
    QString KeyField;         // key column of the lookup
    QString ListField;        // column shown for a key; the incremental search's column
    QString TableName;        // table of the lookup
    TClientDataSet* ClientDataSet = nullptr; // not owned; its provider accepts command text
    int QTDCharFind = 1;      // characters typed before the search runs; they narrow the rows
    QString FiltroDefault;    // empty or "and ...", appended to the lookup statements
    bool CheckOnExit = false; // kept with the settings; nothing reads it
    QLabel* LabelDescricao = nullptr; // not owned; shows LabelFieldName of the key's row
    QString LabelFieldName;
    TOperadorLogico OperadorLogico = TOperadorLogico::olNenhum;
    QString FieldFilter; // kept with the settings; nothing reads it

    // The lookup's quick search; assigning one fills the settings that are still empty.
    TBuscaRapida* BuscaRapida() const { return FBuscaRapida; }
    void SetBuscaRapida(TBuscaRapida* Value); // AtribuirBuscaRapida

    // The chosen key. Text handling (masks, search, watermark, OnChange) stays off until the
    // first assignment, as a window makes when it is built.
    const Variant& KeyValue() const { return FKeyValue; }
    void SetKeyValue(const Variant& Value); // AtribuirKeyValue

    // The list's columns: the control's own collection until another one is assigned (then
    // referred to, not copied).
    TDBGridColumns& Columns() const { return *FColumns; }
    void SetColumns(TDBGridColumns* value) { FColumns = value ? value : &FColunas; }

    // Events.
    TSmartEditNotifyEvent OnSearchClick; // replaces the quick-search dialog; sender: the button
    TSmartEditNotifyEvent OnSetKeyValue; // after a key was assigned; sender: the control
    TAfterSetKeyValue OnAfterSetKeyValue;
    TSmartEditNotifyEvent OnEnter;  // sender: the inner edit
    TSmartEditNotifyEvent OnChange; // while text handling is on; sender: the control
    TSmartEditNotifyEvent OnExit;   // sender: the control
    TSmartEditKeyEvent OnKeyUp;     // sender: the inner edit
    TSmartEditKeyEvent OnKeyDown;   // not in the search layout; sender: the inner edit

    // Drop-down of the current layout: the calendar (leDate) or the found rows (leSearch).
    void showPopup();
    void hidePopup();
    TfPopup* Popup() const { return FPopup.get(); }
    void enableButton2();

    void Clear(); // clicks the clear button
    void SelectAll();
    void SetFocus(); // the inner edit

    // The text read as a value; each raises its own message for a text that does not convert.
    QDate AsDate() const;    // "DD/MM/YYYY"; an empty text gives day 0 (1899-12-30)
    int AsInteger() const;   // digits only, so the sign is dropped
    double AsDouble() const; // "," as the decimal separator; an empty text gives 0
    QString AsString() const;
    QString OperadorString() const;

    // Where a drop-down of the given size goes for a control at screen point p.
    static QPoint PosicaoPopup(TLayoutEdit layout, QPoint p, QSize controle, QSize popup,
                               QSize tela);

    // The parts, for the drop-downs and for tests.
    QLineEdit* Edit() const { return FEdit; }
    QLabel* LabelMarcaDagua() const { return FLabelMarcaDagua; }
    QToolButton* ButtonClear() const { return FButtonClear; }
    QToolButton* Button2() const { return FButton2; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Layouts.
    void AplicarLayout();
    void PrepararEdit(QLineEdit::EchoMode eco, bool somenteNumeros);
    void ConfigurarLayoutTexto();
    void ConfigurarLayoutInteiro();
    void ConfigurarLayoutSenha();
    void ConfigurarLayoutData();
    void ConfigurarLayoutDecimal();
    void ConfigurarLayoutBusca();
    void AtualizarValidador();
    void AtualizarCor();

    // Handlers.
    void EditChange();
    void EditKeyDown(int& key, Qt::KeyboardModifiers shift);
    void EditKeyUp(int& key, Qt::KeyboardModifiers shift);
    void EditBuscaKeyDown(int key);
    void EditEnter();
    void EditExit();
    void BtnBuscarClick();
    void BtnCalendarioClick();
    void BtnLimparClick();
    void BtnEspiarMouseDown();
    void BtnEspiarMouseUp();
    void MarcaDAguaClick();

    QString BuscarIncremental(const QString& S);
    QString FormatarData(const QString& S);
    QString FormatarDecimal(const QString& S) const;
    void FormatarNumeroNaSaida();
    void LimparFilaTeclado();
    void MostrarMarcaDagua(bool mostrar);
    void ChecarConfiguracaoBusca() const;
    bool SemChave(const Variant& value) const { return value.ToString() == QStringLiteral("-1"); }

    // Sets the inner edit's text; an error of the change handling it runs comes back here.
    void DefinirTexto(const QString& value);
    void TratarMudanca();

    bool FLigaDesligaTrataText = false; // text handling: off, a text change does nothing else
    QLineEdit* FEdit;
    QLabel* FLabelMarcaDagua;
    TLayoutEdit FLayoutEdit = TLayoutEdit::leText;
    std::unique_ptr<TfPopup> FPopup;
    QToolButton* FButtonClear;
    QToolButton* FButton2;
    TEditCharCase FCharCase = TEditCharCase::ecNormal;
    bool FSomenteNumeros = false;
    TBuscaRapida* FBuscaRapida = nullptr;
    Variant FKeyValue = Variant(-1);
    TDBGridColumns FColunas;
    TDBGridColumns* FColumns = &FColunas;

    int FDefinindoTexto = 0;         // DefinirTexto calls in progress
    std::exception_ptr FErroMudanca; // raised by a change handling that DefinirTexto ran
};
