/*
 * Loads Qt's Brazilian Portuguese base catalogue from Qt's translations directory. When loading
 * fails the translator is deleted; otherwise the application object, as its parent, owns it.
 */
#include "PortugueseMessages.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallPortugueseTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_pt_BR"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
