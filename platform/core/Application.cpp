#include "Application.h"
#include "Exception.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex mutex;
TShowExceptionHandler handler;
} // namespace

void SetShowExceptionHandler(TShowExceptionHandler h) {
    QMutexLocker lock(&mutex);
    handler = std::move(h);
}

void ShowExceptionMessage(const QString& message) {
    TShowExceptionHandler h;
    {
        QMutexLocker lock(&mutex);
        h = handler;
    }
    if (h)
        h(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void ShowException(const std::exception& e) { ShowExceptionMessage(ExceptionMessage(e)); }
