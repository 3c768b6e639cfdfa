#include "Guarded.h"
#include "core/Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QString>

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowExceptionMessage(QStringLiteral("Erro desconhecido"));
        }
    } catch (...) {
        // The display itself failed; nothing else may leave a signal handler.
    }
}

namespace {
int stepDepth = 0; // main thread only: steps nest when a step's box starts another one

// Swallows the operator's input while installed.
class TInputDiscarder : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }
};
} // namespace

TStepBusy::TStepBusy() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    outermost_ = stepDepth++ == 0;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor reaches the screen before the thread blocks. Synchronising delivers what the
    // window system holds, so input already queued goes to the discarder: a click on another
    // step's button must not start that step inside this one.
    TInputDiscarder discarder;
    QCoreApplication::instance()->installEventFilter(&discarder);
    QGuiApplication::sync();
    QCoreApplication::instance()->removeEventFilter(&discarder);
}

TStepBusy::~TStepBusy() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (outermost_) {
        // The input that waited for the step is delivered now, into the discarder.
        TInputDiscarder discarder;
        QCoreApplication::instance()->installEventFilter(&discarder);
        QGuiApplication::sync();
        QCoreApplication::processEvents();
        QCoreApplication::instance()->removeEventFilter(&discarder);
    }
    QGuiApplication::restoreOverrideCursor();
    --stepDepth;
}
