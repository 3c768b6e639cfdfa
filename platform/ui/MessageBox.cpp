#include "MessageBox.h"
#include "core/Application.h"
#include "ui/PortugueseMessages.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>

namespace {
QMutex mutex;
TMessageBoxRecorder recorder;

QMessageBox::Icon iconOf(int flags) {
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// An error shown leaves a trace on standard error (a service manager's journal, a terminal):
// "caption: text" on one line.
void traceError(const QString& text, const QString& caption) {
    QString line = caption.isEmpty() ? text : caption + QStringLiteral(": ") + text;
    line = line.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" "))
               .trimmed();
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void SetMessageBoxRecorder(TMessageBoxRecorder r) {
    QMutexLocker lock(&mutex);
    recorder = std::move(r);
}

int MessageBox(const QString& text, const QString& caption, int flags, QWidget* parent) {
    // A step's own thread has its boxes shown, and recorded, by the window's thread, which
    // processes events while the step runs.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        int answer = IDOK;
        QMetaObject::invokeMethod(
            app, [&] { answer = MessageBox(text, caption, flags, parent); },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    TMessageBoxRecorder r;
    {
        QMutexLocker lock(&mutex);
        r = recorder;
    }
    if (r)
        return r(TShownMessage{text, caption, flags});
    if ((flags & 0xF0) == MB_ICONERROR)
        traceError(text, caption);
    // A program that asked to end after its start-up still shows every box of that start-up.
    // Once a termination signal has left the event loops, a box's own loop returns at once
    // and the box counts as closed.
    const bool yesNo = (flags & 0x0F) == MB_YESNO;
    // A box shown in the middle of a busy step waits for the operator: the usual cursor.
    struct TArrowCursor {
        const bool busy = QGuiApplication::overrideCursor() != nullptr;
        TArrowCursor() {
            if (busy)
                QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        }
        ~TArrowCursor() {
            if (busy)
                QGuiApplication::restoreOverrideCursor();
        }
    } arrow;
    QMessageBox box(iconOf(flags), caption, text, QMessageBox::NoButton, parent);
    if (yesNo) {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        QPushButton* no = box.addButton(QMessageBox::No);
        box.setDefaultButton((flags & MB_DEFBUTTON2) ? no : yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? IDYES : IDNO;
    }
    box.addButton(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void InstallErrorBoxDisplay() {
    InstallPortugueseTranslations();
    SetShowExceptionHandler([](const QString& message) {
        MessageBox(message, QApplication::applicationName(), MB_ICONERROR);
    });
}
