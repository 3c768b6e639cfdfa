#pragma once
// Qt's own texts (standard buttons of the message boxes) in Portuguese; the system's and the
// platform layer's messages are written in Portuguese where they are raised.
#include <QString>

// Loads Qt's own Portuguese translations (standard buttons "Sim", "Não", "Cancelar", ...) into
// the application; returns false when the translation file is not installed.
bool InstallPortugueseTranslations();
