// vexa_actor: runs one headquarters step in a process of its own, so that tests can make two
// programs work on the same queue at the same time (an engine window, a second engine, the
// monitor's resend). Usage: vexa_actor <program folder> selecionar|enviar|reenviar [filial]
// The program folder holds the VEXASync.INI to use. Exit code 0 on success; a resend's notice
// goes to standard output, an error's message to standard error.
#include "core/Exception.h"
#include "core/ProgramDir.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fputs("uso: vexa_actor <pasta> selecionar|enviar|reenviar [filial]\n", stderr);
        return 2;
    }
    SetProgramDir(args[1]);
    try {
        if (args[2] == QLatin1String("selecionar"))
            SelecionarDados();
        else if (args[2] == QLatin1String("enviar"))
            EnviarDados();
        else if (args[2] == QLatin1String("reenviar") && args.size() > 3)
            std::fputs(EnviarPrimeiroBloqueado(args[3].toInt()).toUtf8().constData(), stdout);
        else
            return 2;
    } catch (const std::exception& e) {
        std::fputs(ExceptionMessage(e).toUtf8().constData(), stderr);
        return 1;
    }
    return 0;
}
