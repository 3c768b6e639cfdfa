// A step runs on a thread of its own: the window's thread keeps processing events (paints, the
// progress shown), shows the wait cursor, drops clicks and keys made meanwhile and before, runs
// no step inside another, shows the step's boxes itself and hands the step's error back.
#include "ui/StepRunner.h"
#include "core/Exception.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// A click and a Space on the button, queued as the window system queues input.
void QueueClickAndKey(QPushButton& b) {
    const QPointF at(b.width() / 2.0, b.height() / 2.0);
    const QPointF global = b.mapToGlobal(at);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            &b, new QMouseEvent(t, at, global, Qt::LeftButton,
                                t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
    for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(&b, new QKeyEvent(t, Qt::Key_Space, Qt::NoModifier));
}

struct Button {
    QPushButton button{QStringLiteral("02 - Envia Dados")};
    int clicks = 0;
    Button() {
        button.show();
        button.setFocus();
        QObject::connect(&button, &QPushButton::clicked, [this] { ++clicks; });
    }
};
} // namespace

TEST(StepRunner, RunsOnItsOwnThreadWhileTheWindowThreadShowsProgressAndDropsInput) {
    Button b;
    QueueClickAndKey(b.button); // made before the step began
    QLabel label;
    QThread* stepThread = nullptr;
    QStringList shown; // the label as the step saw it
    bool cursor = false;
    int nested = 0;
    QObject::connect(&b.button, &QPushButton::clicked, [&] {
        RunStep([&] { ++nested; }); // a step inside the step
    });
    RunStep(&label, QStringLiteral("02 - Envia Dados"), [&](TStepProgress& progress) {
        stepThread = QThread::currentThread();
        cursor = QGuiApplication::overrideCursor() &&
                 QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        progress.Report(QStringLiteral("filial 2, 0 de 3 entradas enviadas"));
        QueueClickAndKey(b.button); // made during the step
        // A call that waits: the label counts its seconds.
        while (shown.size() < 50 && (shown.isEmpty() || !shown.last().endsWith(" 1 s"))) {
            QThread::msleep(100);
            QMetaObject::invokeMethod(
                &label, [&] { shown << label.text(); }, Qt::BlockingQueuedConnection);
        }
    });
    EXPECT_NE(stepThread, QThread::currentThread());
    EXPECT_TRUE(cursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(shown.last(), QStringLiteral("02 - Envia Dados: filial 2, 0 de 3 entradas "
                                           "enviadas; aguardando há 1 s"));
    EXPECT_TRUE(label.text().isEmpty()); // cleared when the step ends
    QCoreApplication::processEvents();
    EXPECT_EQ(b.clicks, 0);
    EXPECT_EQ(nested, 0);

    QueueClickAndKey(b.button);
    QCoreApplication::processEvents();
    // After the step the click is taken and runs a step, which drops the key queued behind it.
    EXPECT_EQ(b.clicks, 1);
    EXPECT_EQ(nested, 1);
}

TEST(StepRunner, TheStepsBoxesAreShownByTheWindowThreadAndItsErrorComesBack) {
    QThread* recordedOn = nullptr;
    SetMessageBoxRecorder([&](const TShownMessage& m) {
        recordedOn = QThread::currentThread();
        return m.Flags == MB_YESNO ? IDYES : IDOK;
    });
    int answer = 0;
    try {
        RunStep([&] {
            answer = MessageBox(QStringLiteral("Deseja continuar?"), QStringLiteral("ATENÇÃO"),
                                MB_YESNO);
            throw Exception(QStringLiteral("Erro ao conectar na filial: conexão recusada"));
        });
        ADD_FAILURE() << "the step's error was lost";
    } catch (const std::exception& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("Erro ao conectar na filial: conexão recusada"));
    }
    SetMessageBoxRecorder({});
    EXPECT_EQ(recordedOn, QThread::currentThread());
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(StepRunning());
}
