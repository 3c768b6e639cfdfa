#include "StepRunner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>

void TStepProgress::Report(const QString& doing) {
    QMutexLocker lock(&mutex_);
    doing_ = doing;
    since_.restart();
}

QString TStepProgress::Doing() const {
    QMutexLocker lock(&mutex_);
    return doing_;
}

int TStepProgress::SecondsWaited() const {
    QMutexLocker lock(&mutex_);
    return int(since_.elapsed() / 1000);
}

QString TStepProgress::Text() const {
    const QString espera = QStringLiteral("aguardando há %1 s").arg(SecondsWaited());
    const QString doing = Doing();
    return doing.isEmpty() ? espera : doing + QStringLiteral("; ") + espera;
}

namespace {
bool running = false; // window thread only

bool IsInput(QEvent::Type type) {
    switch (type) {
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

// Swallows the operator's input while installed, except the input for a box on screen (one
// the step asked for, which waits for its answer).
class TInputDiscarder : public QObject {
public:
    explicit TInputDiscarder(bool boxes) : boxes_(boxes) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TInputDiscarder() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (!IsInput(e->type()))
            return false;
        if (boxes_) {
            const QWidget* box = QApplication::activeModalWidget();
            const auto* widget = qobject_cast<const QWidget*>(watched);
            if (box && widget && (widget == box || box->isAncestorOf(widget)))
                return false;
        }
        return true;
    }

private:
    bool boxes_;
};

// The input the window system holds for this thread goes to a discarder.
void DropPendingInput() {
    TInputDiscarder discarder(false);
    QGuiApplication::sync();
    QCoreApplication::processEvents();
}
} // namespace

bool StepRunning() {
    return running;
}

void RunStep(const std::function<void()>& work, const std::function<void()>& show) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(app) || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    if (running)
        return;
    running = true;
    struct TEnd {
        ~TEnd() {
            DropPendingInput();
            QGuiApplication::restoreOverrideCursor();
            running = false;
        }
    } end;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    DropPendingInput(); // a click made before the step must not start another inside it
    TInputDiscarder discarder(true);

    QObject wake; // its queued calls end the wait for events below
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(
            &wake, [] {}, Qt::QueuedConnection);
    }));
    QTimer tick;
    tick.setInterval(250);
    if (show) {
        QObject::connect(&tick, &QTimer::timeout, show);
        show();
    }
    tick.start();
    thread->start();
    // Not an event loop of its own: a termination signal leaves every loop, and the step's
    // thread must still be waited for.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    thread->wait();
    if (error)
        std::rethrow_exception(error);
}

void RunStep(QLabel* label, const QString& step, const std::function<void(TStepProgress&)>& work) {
    TStepProgress progress;
    const QPointer<QLabel> shown(label);
    struct TClear {
        const QPointer<QLabel>& label;
        ~TClear() {
            if (label)
                label->clear();
        }
    } clear{shown};
    RunStep([&] { work(progress); },
            [&] {
                if (shown)
                    shown->setText(step + QStringLiteral(": ") + progress.Text());
            });
}
