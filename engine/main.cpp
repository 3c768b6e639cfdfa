// Halvec: the headquarters sync engine's window.
#include "service/Service.h"
#include "uPrincipal.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The Firebird client takes SIGTERM once connected and only shuts the connections down;
    // this handler, installed first, also ends the program.
    QuitOnTerminationSignals();
    InstallErrorBoxDisplay();
    TfPrincipal window;
    fPrincipal = &window;
    const int rc = ShowAndRun(window);
    fPrincipal = nullptr;
    return rc;
}
