#include "Guarded.h"
#include "core/Application.h"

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
