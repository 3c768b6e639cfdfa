// vexa_actor: runs one headquarters step in a process of its own, so that tests can make two
// programs work on the same queue at the same time (an engine window, a second engine, the
// monitor's resend). Usage: vexa_actor <program folder> selecionar|enviar|reenviar [filial]
// [pausar]. The program folder holds the VEXASync.INI to use. With "pausar", a send stops just
// before each record goes to the branch (its lease taken, its connection made, the record
// built): it writes "ANTES <ENVCOD>" on a line of standard output and goes on when it reads a
// line from standard input, so that a test can act at that point (hold the link, stop or kill
// the process). Exit code 0 on success; a resend's notice goes to standard output after the
// line "FIM", an error's message to standard error.
#include "core/Exception.h"
#include "core/ProgramDir.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QApplication>
#include <cstdio>

namespace {
void Pausar(int EnvCod) {
    std::printf("ANTES %d\n", EnvCod);
    std::fflush(stdout);
    char linha[16];
    if (!std::fgets(linha, sizeof linha, stdin))
        return; // the test is gone: go on
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fputs("uso: vexa_actor <pasta> selecionar|enviar|reenviar [filial] [pausar]\n",
                   stderr);
        return 2;
    }
    SetProgramDir(args[1]);
    const TAntesAplicar antes = args.contains(QLatin1String("pausar")) ? Pausar : TAntesAplicar();
    try {
        if (args[2] == QLatin1String("selecionar")) {
            SelecionarDados();
        } else if (args[2] == QLatin1String("enviar")) {
            EnviarDados({}, antes);
        } else if (args[2] == QLatin1String("reenviar") && args.size() > 3) {
            const QString aviso = EnviarPrimeiroBloqueado(args[3].toInt(), {}, antes);
            std::printf("FIM\n%s", aviso.toUtf8().constData());
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::fputs(ExceptionMessage(e).toUtf8().constData(), stderr);
        return 1;
    }
    return 0;
}
