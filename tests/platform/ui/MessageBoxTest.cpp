// Real boxes (offscreen, no recorder): every box of a start-up is shown and waits, in
// Portuguese; an error box leaves a one-line trace on standard error; a termination signal
// ends the box on screen and every later one.
#include "ui/MessageBox.h"
#include "core/Application.h"
#include "service/Service.h"
#include "ui/PortugueseMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Sends standard error to a file for its lifetime.
class CapturedStderr {
public:
    CapturedStderr() {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    ~CapturedStderr() { restore(); }
    QString Text() {
        restore();
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(read.readAll());
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

struct TerminateRequest {
    TerminateRequest() { RequestTerminate(); }
    ~TerminateRequest() { ClearTerminateRequest(); }
};

// What a real box showed: its text and its buttons' texts without the accelerator marks.
struct SeenBox {
    QString text;
    QStringList buttons;
};

// Answers the next real box by clicking the button whose text is `press`, after noting what it
// showed; a box still open after 5 s is closed and noted as missing.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QString press) : press_(std::move(press)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
        deadline_.start();
    }
    SeenBox seen;
    bool shown = false;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (deadline_.elapsed() > 5000)
                timer_.stop();
            return;
        }
        shown = true;
        seen.text = box->text();
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text().remove(u'&');
            if (seen.buttons.last() == press_)
                target = b;
        }
        timer_.stop();
        if (target)
            target->click();
        else
            box->reject();
    }
    QString press_;
    QTimer timer_;
    QElapsedTimer deadline_;
};

} // namespace

// A program that asked to end after its start-up (a missing INI, a failed connection) still
// shows each box of that start-up and waits for its button, in Portuguese; error boxes leave
// a trace on standard error.
TEST(MessageBox, ShownInPortugueseAlsoWhenTheProgramIsToEnd) {
    ASSERT_TRUE(InstallPortugueseTranslations());
    struct Case {
        int flags;
        const char* press;
        int answer;
        QStringList buttons;
        const char* trace;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, "OK", IDOK, {"OK"}, "Dunmar: Porta 211 em uso: Address in use\n"},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Sim", IDYES, {"Sim", "Não"}, ""},
        {MB_YESNO | MB_ICONEXCLAMATION, "Não", IDNO, {"Sim", "Não"}, ""},
        {MB_OK | MB_ICONINFORMATION, "OK", IDOK, {"OK"}, ""},
    };
    TerminateRequest ending;
    for (const Case& c : cases) {
        BoxAnswerer answerer(QString::fromUtf8(c.press));
        CapturedStderr err;
        EXPECT_EQ(MessageBox(QStringLiteral("Porta 211 em uso:\r\rAddress in use"),
                             QStringLiteral("Dunmar"), c.flags),
                  c.answer)
            << c.flags;
        EXPECT_TRUE(answerer.shown) << c.flags;
        EXPECT_EQ(answerer.seen.buttons, c.buttons) << c.flags;
        // The offscreen platform's own notice is not the box's.
        EXPECT_EQ(err.Text().remove(
                      QStringLiteral("This plugin does not support propagateSizeHints()\n")),
                  QString::fromLatin1(c.trace))
            << c.flags;
    }
}

TEST(MessageBox, RecorderSeesErrorsWithoutATrace) {
    TShownMessage seen;
    SetMessageBoxRecorder([&](const TShownMessage& m) {
        seen = m;
        return IDYES;
    });
    CapturedStderr err;
    EXPECT_EQ(MessageBox(QStringLiteral("Falhou"), QStringLiteral("ERRO"), MB_ICONERROR), IDYES);
    SetMessageBoxRecorder({});
    EXPECT_EQ(seen.Text, QStringLiteral("Falhou"));
    EXPECT_EQ(seen.Flags, int(MB_ICONERROR));
    EXPECT_EQ(err.Text(), QString());
}

// In a child process: the handler stays installed for the rest of the process.
TEST(TerminationSignal, ClosesTheBoxOnScreenAndEndsEveryLaterLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QuitOnTerminationSignals();
            QTimer::singleShot(20000, [] { std::_Exit(10); }); // the box was not closed
            QTimer::singleShot(200, [] {
                if (!QApplication::activeModalWidget())
                    std::_Exit(11); // the box is not on screen
                std::raise(SIGTERM);
            });
            const int answer = MessageBox(QStringLiteral("Continuar?"), QStringLiteral("Teste"),
                                          MB_YESNO | MB_ICONQUESTION);
            if (answer != IDNO || !TerminateRequested() || QApplication::activeModalWidget())
                std::_Exit(12);
            // Nothing started afterwards waits: another box, a dialog's own loop.
            if (MessageBox(QStringLiteral("Mais?"), QStringLiteral("Teste"), MB_YESNO) != IDNO)
                std::_Exit(13);
            QDialog dialog;
            if (dialog.exec() != QDialog::Rejected)
                std::_Exit(14);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignal, EndsTheProcessBeforeTheHandlerIsInstalled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}
