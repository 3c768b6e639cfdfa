/*
 * Names the branch service: the constructor starts from built-in names, then reads the ServiceName
 * entry of the DataSnap section in the configuration INI and uses it as both the display name and
 * the service name.
 */
#include "uPrincipal.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"

#include <QFileInfo>

TVEXASyncDunmar::TVEXASyncDunmar()
    : TService(QStringLiteral("VEXASyncDunmar"), QStringLiteral("VEXASyncServiceFilial")) {
    try {
        ServiceCreate();
    } catch (const std::exception& e) {
        ShowException(e); // start-up goes on with the names above
    }
}

void TVEXASyncDunmar::ServiceCreate() {
    const QString path = Configuracao::DunmarIniPath();
    // When the file is missing, the exception leaves the constructor's built-in names in place.
    if (!QFileInfo::exists(path))
        throw Exception(Configuracao::DunmarMissingMessage());
    TIniFile ini(path);
    DisplayName = ini.ReadString(QStringLiteral("DataSnap"), QStringLiteral("ServiceName"),
                                 Configuracao::DefaultServiceName);
    SetName(ini.ReadString(QStringLiteral("DataSnap"), QStringLiteral("ServiceName"),
                           Configuracao::DefaultServiceName));
}
