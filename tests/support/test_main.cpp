// Test entry point: a QApplication (offscreen in CTest) so widget and socket tests have an
// event loop, then GoogleTest with a bound on every test.
#include "Deadline.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// A modal dialog or box that a test leaves waiting (a step that failed before it could close
// it, a box shown where the test expected none) is closed after a while with a failure, so the
// test fails in seconds instead of hanging until its time-out.
class TModalWatchdog : public QObject {
public:
    static constexpr int kLimitMs = 15000;

    TModalWatchdog() {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(500);
    }

private:
    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != seen_) {
            seen_ = modal;
            since_.start();
            return;
        }
        if (!modal || since_.elapsed() < kLimitMs)
            return;
        ADD_FAILURE() << "a modal window was left waiting for " << kLimitMs / 1000 << " s: \""
                      << modal->windowTitle().toStdString() << "\"";
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        seen_ = nullptr;
    }

    QTimer timer_;
    QPointer<QWidget> seen_;
    QElapsedTimer since_;
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TModalWatchdog watchdog;
    ::testing::InitGoogleTest(&argc, argv);
    InstallTestDeadlines();
    return RUN_ALL_TESTS();
}
