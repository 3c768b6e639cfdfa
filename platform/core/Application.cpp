/*
 * Holds the error display handler under a mutex and the terminate request in an atomic flag; with
 * no handler set, messages go to standard error.
 */
#include "Application.h"
#include "Exception.h"

#include <QMutex>
#include <atomic>
#include <cstdio>

namespace {
QMutex mutex;
TShowExceptionHandler handler;
std::atomic<bool> terminateRequested{false};
} // namespace

void SetShowExceptionHandler(TShowExceptionHandler h) {
    QMutexLocker lock(&mutex);
    handler = std::move(h);
}

void ShowExceptionMessage(const QString& message) {
    TShowExceptionHandler h;
    {
        QMutexLocker lock(&mutex);
        // The handler runs after the lock is released, so a handler may itself replace the handler
        // without blocking on the mutex.
        h = handler;
    }
    if (h)
        h(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void ShowException(const std::exception& e) { ShowExceptionMessage(ExceptionMessage(e)); }

void RequestTerminate() { terminateRequested = true; }
bool TerminateRequested() { return terminateRequested; }
void ClearTerminateRequest() { terminateRequested = false; }
