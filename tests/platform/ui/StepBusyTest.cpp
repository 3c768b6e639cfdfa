// A busy step shows the wait cursor, and the clicks and keys that waited for it are dropped
// when it ends; input made after the step is taken as usual.
#include "ui/Guarded.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// A click and a Space on the button, queued as the window system queues input for a thread
// that is busy.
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
} // namespace

TEST(StepBusy, ShowsTheWaitCursorAndDropsInputMadeMeanwhile) {
    QPushButton button(QStringLiteral("02 - Envia Dados"));
    button.show();
    button.setFocus();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    {
        TStepBusy step;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            TStepBusy inner; // a step started from within a step
        }
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QueueClickAndKey(button);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 0);

    QueueClickAndKey(button);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 2); // after the step, the click and the key each press the button
}

// Input that was already waiting when a step began is dropped too: a box or a wait inside the
// step that lets events through must not take a click made before it as a new command.
TEST(StepBusy, DropsInputQueuedBeforeItBegan) {
    QPushButton other(QStringLiteral("01 - Seleciona Dados"));
    other.show();
    other.setFocus();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    QueueClickAndKey(other);
    {
        TStepBusy step;
        QCoreApplication::processEvents(); // as a box shown inside the step would
        EXPECT_EQ(clicks, 0) << "a click made before the step ran inside it";
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 0);
}
