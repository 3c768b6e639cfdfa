// Tessly: the branch server as a service. "install" / "uninstall" (with "/", "-" or "--")
// write or remove its systemd unit; otherwise it serves until SIGTERM.
#include "core/Application.h"
#include "core/FreeMemory.h"
#include "service/Service.h"
#include "service/uPrincipal.h"
#include "uConfiguracao.h"
#include "uDMContainer.h"
#include "uDSVexaFilial.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    BlockTerminationSignals();    // before any thread: see QuitOnTerminationSignals below
    KeepLargeBlocksOutOfArenas(); // a burst of large records is not kept at its peak
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessly"));
    const TServiceAction action = ServiceActionFromArguments(QCoreApplication::arguments());
    TVEXASyncDunmar service;
    if (action != TServiceAction::Run)
        UnblockTerminationSignals(); // Ctrl+C still interrupts an install that hangs
    try {
        if (action == TServiceAction::Install) {
            if (TServiceApplication::Install(service, QCoreApplication::applicationFilePath()))
                std::printf("Unidade existente %s substituída\n",
                            qPrintable(TServiceApplication::UnitFileName(service)));
            std::printf("Serviço %s instalado: %s\n", qPrintable(service.Name()),
                        qPrintable(TServiceApplication::UnitFileName(service)));
            // The service runs as a user of its own, without privileges.
            if (!ReadableByAnyUser(Configuracao::DunmarIniPath()))
                std::fprintf(
                    stderr,
                    "Aviso: o serviço roda com um usuário próprio, sem privilégios, que não "
                    "pode ler %s. Dê a outros usuários leitura do arquivo e acesso às "
                    "pastas acima dele.\n",
                    qPrintable(Configuracao::DunmarIniPath()));
            return 0;
        }
        if (action == TServiceAction::Uninstall) {
            TServiceApplication::Uninstall(service);
            std::printf("Serviço %s desinstalado\n", qPrintable(service.Name()));
            return 0;
        }
    } catch (const std::exception& e) {
        ShowException(e);
        return 1;
    }
    QuitOnTerminationSignals(); // a SIGTERM, also one that came before, ends the service cleanly
    DMContainer = new TDMContainer;
    if (!DMContainer->StartError.isEmpty()) {
        delete DMContainer;
        return 1;
    }
    DSVexaFilialInstance(); // through the guarded creation: a session may already be applying
    std::fprintf(stderr, "%s: servindo na porta %d\n", qPrintable(service.Name()),
                 DMContainer->DSServer.ListenPort());
    // Returns 0 at once when a signal came during the start-up.
    const int rc = TServiceApplication::Run();
    delete DMContainer; // ends the sessions, closing their connections
    DMContainer = nullptr;
    return rc;
}
