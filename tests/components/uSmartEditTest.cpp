// The edit control outside the search layout: construction, layouts, look, events, the
// calendar drop-down and the typed input.
#include "uSmartEdit.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "uCalendar.h"
#include "uFuncoesUteis.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// Reads the active Base colour of the inner line edit, which is the background the enabled and
// read-only states change.
QColor CorDoEdit(const TSmartEdit& e) {
    return e.Edit()->palette().color(QPalette::Active, QPalette::Base);
}

// The message of the exception the call raises; empty when it raises none.
QString Erro(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        // Only Exception is caught; any other type leaves the test as a failure.
        return e.Message;
    }
    return {};
}
} // namespace

// Builds a shown window holding the edit and a second QLineEdit, so focus can be moved off the
// edit to drive its exit handling.
class SmartEditControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages the control would show through the application's exception handler are
        // collected in erros, so tests can compare them.
        SetShowExceptionHandler([this](const QString& message) { erros << message; });
        janela = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(janela.get());
        edt = new TSmartEdit(janela.get());
        outro = new QLineEdit(janela.get());
        layout->addWidget(edt);
        layout->addWidget(outro);
        janela->show();
        janela->activateWindow();
        // The focus-driven checks rely on this window being active before each test starts.
        ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
    }
    void TearDown() override {
        // The window owns edt and outro as children, so resetting it deletes them before the
        // handler is cleared.
        janela.reset();
        SetShowExceptionHandler({});
    }
    // A layout with text handling on, as a window that assigns the stored key leaves it.
    void Preparar(TLayoutEdit layout) {
        edt->SetLayoutEdit(layout);
        // -1 is the no-key value that a new control reports (see NewControlAndLayouts).
        edt->SetKeyValue(-1);
        edt->SetFocus();
    }

    std::unique_ptr<QWidget> janela;
    TSmartEdit* edt = nullptr;
    QLineEdit* outro = nullptr;
    QStringList erros;
};

TEST_F(SmartEditControlTest, NewControlAndLayouts) {
    TSmartEdit e;
    EXPECT_EQ(e.DecimalPlaces, 2);
    EXPECT_EQ(e.QTDCharFind, 1);
    EXPECT_EQ(e.KeyValue(), Variant(-1));
    EXPECT_EQ(e.OperadorLogico, TOperadorLogico::olNenhum);
    EXPECT_EQ(e.LayoutEdit(), TLayoutEdit::leText);
    EXPECT_EQ(e.MaxLength(), 0);
    EXPECT_FALSE(e.ButtonClear()->isVisibleTo(&e));
    EXPECT_FALSE(e.Button2()->isVisibleTo(&e));
    EXPECT_EQ(e.height(), e.Edit()->sizeHint().height() + 2);
    EXPECT_EQ(e.MarcaDAguaFont().bold(), false);
    // This grey (160, 160, 164) is checked again against painted pixels in
    // WatermarkCoversTheWholeEdit.
    EXPECT_EQ(e.LabelMarcaDagua()->palette().color(QPalette::WindowText), QColor(160, 160, 164));

    // The date layout limits the text to 10 and empties it; later layouts keep the limit.
    e.SetText(QStringLiteral("texto"));
    e.SetLayoutEdit(TLayoutEdit::leDate);
    EXPECT_EQ(e.Text(), "");
    EXPECT_EQ(e.MaxLength(), 10);
    EXPECT_TRUE(e.Button2()->isVisibleTo(&e));
    e.SetLayoutEdit(TLayoutEdit::leText);
    // The limit of 10 survives leaving the date layout, so a caller that needs longer text must
    // set MaxLength again.
    EXPECT_EQ(e.MaxLength(), 10);
    EXPECT_FALSE(e.Button2()->isVisibleTo(&e));

    // The integer layout accepts digits only.
    e.SetLayoutEdit(TLayoutEdit::leInteger);
    QTest::keyClicks(e.Edit(), "1a-2");
    // Letters and the minus sign are dropped: "1a-2" becomes "12".
    EXPECT_EQ(e.Text(), "12");
    e.SetLayoutEdit(TLayoutEdit::leDouble);
    EXPECT_TRUE(e.Edit()->alignment() & Qt::AlignRight);

    // Upper case converts what is typed.
    e.SetLayoutEdit(TLayoutEdit::leText);
    e.SetText(QString());
    // Conversion applies to typed characters even though e never had a key assigned.
    e.SetCharCase(TEditCharCase::ecUpperCase);
    QTest::keyClicks(e.Edit(), "filial b");
    EXPECT_EQ(e.Text(), "FILIAL B");
}

TEST_F(SmartEditControlTest, PasswordRevealShowsTheTextWhilePressed) {
    edt->SetLayoutEdit(TLayoutEdit::lePassword);
    edt->SetText(QStringLiteral("abc"));
    EXPECT_EQ(edt->Edit()->echoMode(), QLineEdit::Password);
    // One mask character is shown for each typed character.
    EXPECT_EQ(edt->Edit()->displayText(), "***");
    ASSERT_TRUE(edt->Button2()->isVisible());
    // The text is revealed only between the press and the release of Button2.
    QTest::mousePress(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(edt->Edit()->displayText(), "abc");
    QTest::mouseRelease(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(edt->Edit()->displayText(), "***");
}

TEST_F(SmartEditControlTest, WatermarkCoversTheWholeEdit) {
    edt->SetMarcaDAgua(QStringLiteral("Digite o nome da filial para pesquisar"));
    // The label's geometry equals the inner edit's rect, in the edit's own coordinates.
    EXPECT_EQ(edt->LabelMarcaDagua()->geometry(), edt->Edit()->rect());
    janela->resize(janela->width() + 200, janela->height());
    QApplication::processEvents();
    // After the window grows, the label is resized along with the edit.
    EXPECT_EQ(edt->LabelMarcaDagua()->geometry(), edt->Edit()->rect());
    EXPECT_TRUE(edt->LabelMarcaDagua()->alignment() & Qt::AlignVCenter);

    // Painted grey, as the typed text is not: the darkest pixel of the watermark's glyphs is
    // the watermark colour (anti-aliasing only makes pixels lighter).
    QApplication::processEvents();
    ASSERT_TRUE(edt->LabelMarcaDagua()->isVisible());
    outro->setFocus(); // no text cursor in the picture
    const QImage imagem = edt->Edit()->grab().toImage();
    QColor maisEscuro(Qt::white);
    for (int y = 0; y < imagem.height(); ++y)
        for (int x = 0; x < imagem.width(); ++x)
            if (QColor c = imagem.pixelColor(x, y); c.lightness() < maisEscuro.lightness())
                maisEscuro = c;
    // A tolerance of 12 on each channel allows for small rendering differences between platforms.
    EXPECT_LE(std::abs(maisEscuro.red() - 160), 12) << maisEscuro.name().toStdString();
    EXPECT_LE(std::abs(maisEscuro.green() - 160), 12) << maisEscuro.name().toStdString();
    EXPECT_LE(std::abs(maisEscuro.blue() - 164), 12) << maisEscuro.name().toStdString();
}

TEST_F(SmartEditControlTest, DisabledAndReadOnly) {
    edt->SetLayoutEdit(TLayoutEdit::leDate);
    edt->SetEnabled(false);
    EXPECT_FALSE(edt->Edit()->isEnabled());
    // Only the inner edit is disabled and greyed to 252, 252, 252; the control itself and both
    // buttons stay enabled.
    EXPECT_EQ(CorDoEdit(*edt), QColor(252, 252, 252));
    EXPECT_TRUE(edt->isEnabled());
    EXPECT_TRUE(edt->ButtonClear()->isEnabled());
    EXPECT_TRUE(edt->Button2()->isEnabled());
    edt->SetEnabled(true);
    EXPECT_EQ(CorDoEdit(*edt), QColor(Qt::white));

    // Read-only: the clear button is disabled, Clear and the calendar button do nothing.
    edt->SetKeyValue(-1);
    edt->SetText(QStringLiteral("12/03/2024"));
    edt->SetSomenteLeitura(true);
    EXPECT_TRUE(edt->Edit()->isReadOnly());
    EXPECT_EQ(CorDoEdit(*edt), QColor(252, 252, 252));
    EXPECT_FALSE(edt->ButtonClear()->isEnabled());
    // Clear is ignored while read-only, so the date text stays.
    edt->Clear();
    EXPECT_EQ(edt->Text(), "12/03/2024");
    // While read-only, the calendar button opens no popup.
    QTest::mouseClick(edt->Button2(), Qt::LeftButton);
    EXPECT_EQ(edt->Popup(), nullptr);
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditControlTest, OperatorTexts) {
    const std::pair<TOperadorLogico, QString> cases[] = {
        {TOperadorLogico::olNenhum, ""},
        {TOperadorLogico::olIgual, "="},
        {TOperadorLogico::olDiferente, "<>"},
        {TOperadorLogico::olMaior, ">"},
        {TOperadorLogico::olMenor, "<"},
        {TOperadorLogico::olMaiorIgual, ">="},
        {TOperadorLogico::olMenorIgual, "<="},
        {TOperadorLogico::olLikeTextLeft, "Like%"},
        {TOperadorLogico::olLikeTextMiddle, "%Like%"},
        {TOperadorLogico::olLikeTextHight, "%Like"},
    };
    for (const auto& [operador, texto] : cases) {
        edt->OperadorLogico = operador;
        // The Like operators place % on the side where the wildcard goes; olNenhum gives an empty
        // string.
        EXPECT_EQ(edt->OperadorString(), texto);
    }
}

TEST_F(SmartEditControlTest, AssignedColumnsAreShared) {
    TDBGridColumns outras;
    // SetColumns keeps the pointer, so adding through Columns() changes outras itself.
    edt->SetColumns(&outras);
    edt->Columns().Add(QStringLiteral("A1_COD"));
    ASSERT_EQ(outras.Count(), 1);
    EXPECT_EQ(outras[0].FieldName, "A1_COD");
}

TEST_F(SmartEditControlTest, EventsOfTheInnerEdit) {
    QStringList eventos;
    edt->OnKeyDown = [&](QObject& sender, int& key, Qt::KeyboardModifiers) {
        EXPECT_EQ(&sender, edt->Edit());
        eventos << QStringLiteral("down:%1").arg(key);
        if (key == Qt::Key_X)
            key = 0; // consumed: the edit never sees it
    };
    edt->OnKeyUp = [&](QObject& sender, int& key, Qt::KeyboardModifiers) {
        EXPECT_EQ(&sender, edt->Edit());
        eventos << QStringLiteral("up:%1").arg(key);
    };
    edt->OnEnter = [&](QObject& sender) {
        EXPECT_EQ(&sender, edt->Edit());
        eventos << QStringLiteral("enter");
    };
    edt->OnAfterSetKeyValue = [&](const Variant&) { eventos << QStringLiteral("after"); };
    edt->OnSetKeyValue = [&](QObject&) { eventos << QStringLiteral("set"); };
    Preparar(TLayoutEdit::leText);
    eventos.clear();

    QTest::keyClick(edt->Edit(), Qt::Key_A);
    QTest::keyClick(edt->Edit(), Qt::Key_X);
    // X never reached the edit because OnKeyDown set key to 0, yet its up event is still reported.
    EXPECT_EQ(edt->Text(), "a");
    EXPECT_EQ(eventos, QStringList({QStringLiteral("down:%1").arg(Qt::Key_A),
                                    QStringLiteral("up:%1").arg(Qt::Key_A),
                                    QStringLiteral("down:%1").arg(Qt::Key_X),
                                    QStringLiteral("up:%1").arg(Qt::Key_X)}));

    // Entering with text shows the clear button; emptying the text forgets the key silently.
    outro->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(edt->ButtonClear()->isVisible());
    eventos.clear();
    edt->Edit()->setFocus(Qt::TabFocusReason);
    // OnEnter fires once when the inner edit gains focus, with the inner edit as sender.
    EXPECT_EQ(eventos, QStringList({"enter"}));
    EXPECT_TRUE(edt->ButtonClear()->isVisible());
    edt->SetKeyValue(7);
    eventos.clear();
    // Emptying the text resets the key to -1 without firing OnAfterSetKeyValue or OnSetKeyValue.
    edt->SetText(QString());
    EXPECT_EQ(edt->KeyValue(), Variant(-1));
    EXPECT_TRUE(eventos.isEmpty());
    // With the text empty, the watermark is shown again.
    EXPECT_TRUE(edt->LabelMarcaDagua()->isVisible());
}

TEST_F(SmartEditControlTest, DateKeysAndTyping) {
    Preparar(TLayoutEdit::leDate);
    // A key above 0 is shown as a date; 0 is stored and leaves the text.
    edt->SetKeyValue(QDate(2024, 3, 12));
    EXPECT_EQ(edt->Text(), "12/03/2024");
    edt->SetKeyValue(45000); // days from 1899-12-30
    // 45000 days after 30/12/1899 is 15/03/2023.
    EXPECT_EQ(edt->Text(), "15/03/2023");
    // 0 is not above 0, so only the key changes and the previous text stays.
    edt->SetKeyValue(0);
    EXPECT_EQ(edt->KeyValue(), Variant(0));
    EXPECT_EQ(edt->Text(), "15/03/2023");

    // The mask puts the slashes back while the digits are typed.
    edt->SetText(QString());
    QStringList vistos;
    for (QChar c : QStringLiteral("12032024")) {
        QTest::keyClicks(edt->Edit(), c);
        vistos << edt->Text();
    }
    // A slash is inserted after the second and fourth digits once the next digit arrives: "12"
    // then "12/0".
    EXPECT_EQ(vistos, QStringList({"1", "12", "12/0", "12/03", "12/03/2", "12/03/20", "12/03/202",
                                   "12/03/2024"}));
    EXPECT_EQ(edt->AsDate(), QDate(2024, 3, 12));

    // Deleting a slash leaves the same digits, so the same text.
    edt->SetText(QStringLiteral("12/3"));
    edt->Edit()->setCursorPosition(3);
    QTest::keyClick(edt->Edit(), Qt::Key_Backspace);
    // Backspace at position 3 removes the slash, and reformatting the digits "123" puts it back.
    EXPECT_EQ(edt->Text(), "12/3");

    // No such day: the edit is emptied and the error shown.
    edt->SetText(QString());
    QTest::keyClicks(edt->Edit(), "31022024");
    EXPECT_EQ(edt->Text(), "");
    // Typed input reports through the show-error handler and resets the key to -1, while SetText
    // from code raises instead.
    EXPECT_EQ(erros, QStringList({"Data inválida!"}));
    EXPECT_EQ(edt->KeyValue(), Variant(-1));
    // Set by a caller, the text's error reaches the caller.
    EXPECT_EQ(Erro([&] { edt->SetText(QStringLiteral("31022024")); }), "Data inválida!");
    // The text is emptied before the error leaves SetText.
    EXPECT_EQ(edt->Text(), "");
}

TEST_F(SmartEditControlTest, DecimalFilterAndExitFormat) {
    Preparar(TLayoutEdit::leDouble);
    // With two places: "12,345" is cut to "12,34"; a leading comma gets a 0; a second comma is
    // dropped; the thousands dot and "R$ " are removed. In "1,-55" the minus counts toward the two
    // places.
    const std::pair<QString, QString> cases[] = {
        {"12,345", "12,34"}, {",5", "0,5"},     {"1,2,3", "1,23"}, {"1.000,50", "1000,50"},
        {"-1,5", "-1,5"},    {"1,-55", "1,-5"}, {"R$ 7", "7"},
    };
    for (const auto& [entrada, esperado] : cases) {
        edt->SetText(entrada);
        EXPECT_EQ(edt->Text(), esperado) << entrada.toStdString();
    }
    edt->DecimalPlaces = 0;
    edt->SetText(QStringLiteral("12,5"));
    // With 0 places the comma is kept, but no digit may follow it.
    EXPECT_EQ(edt->Text(), "12,");

    // Leaving formats the number; leaving again keeps it.
    edt->DecimalPlaces = 2;
    edt->DisplayFormat = QStringLiteral("#,##0.00");
    int saidas = 0;
    edt->OnExit = [&](QObject&) { ++saidas; };
    edt->SetText(QStringLiteral("1234,5"));
    outro->setFocus(Qt::TabFocusReason);
    // In the pattern, "." is the decimal point and "," the thousands mark; the output uses "," and
    // "." for them, so 1234,5 becomes "1.234,50".
    EXPECT_EQ(edt->Text(), "1.234,50");
    edt->SetFocus();
    outro->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edt->Text(), "1.234,50");
    // The formatted text reads back as 1234.5, so formatting it again on the second exit gives the
    // same text.
    EXPECT_EQ(edt->AsDouble(), 1234.5);
    EXPECT_EQ(saidas, 2);

    // A lone sign is no number: the error stops the exit, text handling is on again.
    edt->SetFocus();
    edt->SetText(QStringLiteral("-"));
    outro->setFocus(Qt::TabFocusReason);
    // OnExit is not called, so saidas stays 2, and the clear button is still visible within edt.
    EXPECT_EQ(erros, QStringList({"'-' não é um valor de ponto flutuante válido"}));
    EXPECT_EQ(saidas, 2);
    EXPECT_TRUE(edt->ButtonClear()->isVisibleTo(edt));
    edt->SetText(QStringLiteral("2,555"));
    // Decimal filtering is active again after the failed exit: "2,555" is cut to two places.
    EXPECT_EQ(edt->Text(), "2,55");
}

// What a decimal edit writes when it is left reads back, through AsDouble, as the number typed:
// also at the extremes, where an exponent form would lose its letter (1E15 read as 115).
TEST_F(SmartEditControlTest, DecimalExitReadsBackTheSameNumber) {
    Preparar(TLayoutEdit::leDouble);
    // 20 places keeps the filter from cutting any digit in these cases.
    edt->DecimalPlaces = 20;
    const std::pair<QString, double> cases[] = {
        {"1000000000000000", 1e15},
        {"0,00001", 1e-5},
        {"123456789012345678", 123456789012345678.0},
        {"-999999999999999999", -999999999999999999.0},
        {"0,1", 0.1},
        {"12,5", 12.5},
    };
    for (const auto& [digitado, valor] : cases) {
        edt->SetFocus();
        edt->SetText(digitado);
        outro->setFocus(Qt::TabFocusReason);
        EXPECT_FALSE(edt->Text().contains(u'E')) << edt->Text().toStdString();
        EXPECT_EQ(edt->AsDouble(), valor)
            << digitado.toStdString() << " -> " << edt->Text().toStdString();
        // Leaving once more keeps the text.
        const QString escrito = edt->Text();
        edt->SetFocus();
        outro->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(edt->Text(), escrito);
    }
}

TEST(SmartEditTexto, FiltersAndNumberForms) {
    // SomenteDigitos keeps digits only; SomenteNumeros also keeps the minus sign and the comma,
    // dropping the thousands dot and the currency text.
    EXPECT_EQ(SomenteDigitos("12-3a4"), "1234");
    EXPECT_EQ(SomenteNumeros("R$ -1.234,5"), "-1234,5");
    // An empty pattern writes the plain shortest form with a decimal comma. -0.001 rounds to
    // "0,00" without a sign. 123456789012345678 prints as its nearest double, ending in 680.
    const std::tuple<QString, double, QString> cases[] = {
        {"", 1234.5, "1234,5"},
        {"", 100, "100"},
        {"#,##0.00", 1234.5, "1.234,50"},
        {"#,##0.00", -1234567.891, "-1.234.567,89"},
        {"0.00", 0.5, "0,50"},
        {"#.##", 0.5, ",5"},
        {"R$ #,##0.00", 12, "R$ 12,00"},
        {"000", 7, "007"},
        {"#,##0.00", -0.001, "0,00"},
        {"", 1e15, "1000000000000000"},
        {"", 1e-5, "0,00001"},
        {"", 123456789012345678.0, "123456789012345680"},
        // Sections: positive; negative (shown without its sign); zero.
        {"#,##0.00;(#,##0.00)", -5, "(5,00)"},
        {"#,##0.00;(#,##0.00)", 5, "5,00"},
        {"#,##0.00;(#,##0.00);'zero'", 0, "zero"},
        {"#,##0.00;;'zero'", -0.001, "zero"},
        {"'R$ '#,##0.00;'-R$ '#,##0.00", -1234.5, "-R$ 1.234,50"},
        // Exponents.
        {"0.00E+00", 123456, "1,23E+05"},
        {"0.00E+00", 0.000123, "1,23E-04"},
        {"0.00E-00", 123456, "1,23E05"},
        {"0.00E+00", 9.999, "1,00E+01"},
        {"0.00E+00", -0.5, "-5,00E-01"},
        {"0.###E+0", 0, "0E+0"},
    };
    for (const auto& [padrao, valor, esperado] : cases)
        EXPECT_EQ(FormatarNumero(padrao, valor), esperado) << padrao.toStdString() << " " << valor;
}

TEST(SmartEditTexto, TypedReaders) {
    TSmartEdit e; // text handling off: the text stays as set
    // Empty text reads as the date 30/12/1899 and as 0, but AsInteger raises with the empty text
    // at the start of the message.
    EXPECT_EQ(e.AsDate(), QDate(1899, 12, 30));
    EXPECT_EQ(e.AsDouble(), 0);
    EXPECT_EQ(Erro([&] { e.AsInteger(); }), " Não é um inteiro válido");

    e.SetText(QStringLiteral("31/02/2024"));
    EXPECT_EQ(Erro([&] { e.AsDate(); }), "31/02/2024 Não é uma data válida!");
    EXPECT_EQ(e.AsString(), "31/02/2024");
    e.SetText(QStringLiteral("-5"));
    // "-5" reads as 5, because the sign is dropped.
    EXPECT_EQ(e.AsInteger(), 5);
    e.SetText(QStringLiteral("99999999999"));
    // A value this large is not accepted as an integer and raises with the text in the message.
    EXPECT_EQ(Erro([&] { e.AsInteger(); }), "99999999999 Não é um inteiro válido");
    e.SetText(QStringLiteral("1.234,5"));
    // When reading a decimal, the thousands dot is ignored.
    EXPECT_EQ(e.AsDouble(), 1234.5);
    e.SetText(QStringLiteral("1,2,3"));
    EXPECT_EQ(Erro([&] { e.AsDouble(); }), "1,2,3 Não é um valor decimal válido");
}

class SmartEditCalendarTest : public SmartEditControlTest {
protected:
    // Popup holds whichever drop-down is open; the cast gives null when it is not a calendar.
    TfCalendar* Calendario() const { return dynamic_cast<TfCalendar*>(edt->Popup()); }
    void Abrir() { QTest::mouseClick(edt->Button2(), Qt::LeftButton); }
};

TEST_F(SmartEditCalendarTest, OpensOnTheDateAndEscapeClosesIt) {
    Preparar(TLayoutEdit::leDate);
    edt->SetText(QStringLiteral("12/03/2024"));
    Abrir();
    TfCalendar* c = Calendario();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(c->calendario->selectedDate(), QDate(2024, 3, 12));
    EXPECT_EQ(c->calendario->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    EXPECT_FALSE(edt->Button2()->isEnabled()); // while the calendar is open

    // Escape is sent to the calendar's inner table view, which receives its keys.
    QTest::keyClick(c->calendario->findChild<QTableView*>(), Qt::Key_Escape);
    EXPECT_FALSE(c->isVisible());
    EXPECT_TRUE(edt->Button2()->isEnabled());
    EXPECT_EQ(edt->Text(), "12/03/2024");

    // Over a part of a date it opens on today; a second click replaces the held calendar.
    edt->WeekNumbers = true;
    // "12/03" is not a full date, so the calendar starts on today; WeekNumbers switches the header
    // to ISO week numbers.
    edt->SetText(QStringLiteral("12/03"));
    Abrir();
    ASSERT_NE(Calendario(), nullptr);
    EXPECT_EQ(Calendario()->calendario->selectedDate(), QDate::currentDate());
    EXPECT_EQ(Calendario()->calendario->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditCalendarTest, ChosenDayIsWrittenIntoTheEdit) {
    Preparar(TLayoutEdit::leDate);
    Abrir();
    TfCalendar* c = Calendario();
    ASSERT_NE(c, nullptr);
    c->calendario->setSelectedDate(QDate(2024, 5, 7));
    // Return in the table view takes the selected day, writes it as dd/MM/yyyy and closes the
    // calendar.
    QTest::keyClick(c->calendario->findChild<QTableView*>(), Qt::Key_Return);
    EXPECT_EQ(edt->Text(), "07/05/2024");
    EXPECT_FALSE(c->isVisible());
    EXPECT_TRUE(edt->Button2()->isEnabled());
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

TEST_F(SmartEditCalendarTest, AWholeTextThatIsNoDateIsReported) {
    edt->SetLayoutEdit(TLayoutEdit::leDate); // text handling off: the text is not checked
    edt->SetText(QStringLiteral("31/02/2024"));
    Abrir();
    // The error may be reported more than once, so each message is checked rather than the count.
    ASSERT_FALSE(erros.isEmpty());
    for (const QString& erro : erros)
        EXPECT_EQ(erro, "31/02/2024 Não é uma data válida!");
    ASSERT_NE(Calendario(), nullptr);
    // The calendar is created but never shown, and Button2 is enabled again.
    EXPECT_FALSE(Calendario()->isVisible());
    EXPECT_TRUE(edt->Button2()->isEnabled());
}
