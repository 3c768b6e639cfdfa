#include "uFuncoes.h"

#include "core/ProgramDir.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"

#include <QDateTime>
#include <QFile>

void GravarLog(const QString& Msg) {
    try {
        const TIniFile ini(Configuracao::VEXASyncIniPath());
        if (!ini.ReadBool(QStringLiteral("ServicoMatriz"), QStringLiteral("HabilitarLog"), false))
            return;
        QFile log(ProgramDir() + QStringLiteral("LOG.TXT"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QString line =
            QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")) +
            QStringLiteral(" ---> ") + Msg + QStringLiteral("\r\n");
        log.write(line.toUtf8());
    } catch (...) {
        // The log is optional: a line that cannot be written is lost, never reported.
    }
}
