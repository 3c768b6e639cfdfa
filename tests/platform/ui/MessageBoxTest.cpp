// Real boxes (offscreen, no recorder): an error box leaves a one-line trace on standard error,
// and a program that is ending is never held by a box, whether the box comes after the
// termination signal or is already on screen when it arrives.
#include "ui/MessageBox.h"
#include "core/Application.h"
#include "service/Service.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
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

} // namespace

TEST(MessageBox, WhileEndingAnswersAtOnceAndErrorsLeaveATrace) {
    struct Case {
        int flags;
        int answer;
        const char* trace;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, IDOK, "Dunmar: Porta 211 em uso: Address in use\n"},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO, ""},
        {MB_YESNO | MB_ICONEXCLAMATION, IDNO, ""},
        {MB_OK | MB_ICONINFORMATION, IDOK, ""},
    };
    TerminateRequest ending;
    // A box that did block would be closed here, and the test fail on its answer and time.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            box->accept();
    });
    for (const Case& c : cases) {
        rescue.start(5000);
        CapturedStderr err;
        EXPECT_EQ(MessageBox(QStringLiteral("Porta 211 em uso:\r\rAddress in use"),
                             QStringLiteral("Dunmar"), c.flags),
                  c.answer)
            << c.flags;
        EXPECT_TRUE(rescue.isActive()) << c.flags;
        EXPECT_EQ(err.Text(), QString::fromLatin1(c.trace)) << c.flags;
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
