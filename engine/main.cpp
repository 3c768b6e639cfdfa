// Halvec: the headquarters sync engine's window.
#include "core/Application.h"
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
    int rc = 0;
    if (!TerminateRequested()) { // the main loop would miss a signal that came before it
        window.show();
        rc = QApplication::exec();
    }
    fPrincipal = nullptr;
    return rc;
}
