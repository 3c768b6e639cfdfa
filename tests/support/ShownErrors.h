#pragma once
// Collects, for a test's duration, what the application's default error display would show.
#include "core/Application.h"

#include <QStringList>

struct ShownErrors {
    QStringList messages;
    ShownErrors() {
        SetShowExceptionHandler([this](const QString& m) { messages << m; });
    }
    ~ShownErrors() { SetShowExceptionHandler({}); }
    ShownErrors(const ShownErrors&) = delete;
    ShownErrors& operator=(const ShownErrors&) = delete;
};
