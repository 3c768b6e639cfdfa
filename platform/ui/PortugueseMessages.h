#pragma once
// The operator reads Portuguese: the platform layer's own messages (datasets, values, remote
// calls) are written in English for the code and its logs, and are put into Portuguese where a
// window shows them. Texts that are not the platform's (the system's own messages, the
// database's) are left as they are; a platform message inside a longer text is replaced in place.
#include <QString>

QString PortugueseMessage(const QString& text);

// Loads Qt's own Portuguese translations (standard buttons "Sim", "Não", "Cancelar", ...) into
// the application; returns false when the translation file is not installed.
bool InstallPortugueseTranslations();
