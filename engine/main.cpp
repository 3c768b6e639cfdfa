// Halvec: the headquarters sync engine's window.
#include "service/Service.h"
#include "uPrincipal.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    // A signal ends the program through its event loop, never through the Firebird client's own
    // handler, which would shut the connections down while the program exits.
    BlockTerminationSignals();
    QApplication app(argc, argv);
    QuitOnTerminationSignals();
    InstallErrorBoxDisplay();
    TfPrincipal window;
    fPrincipal = &window;
    const int rc = ShowAndRun(window);
    fPrincipal = nullptr;
    return rc;
}
