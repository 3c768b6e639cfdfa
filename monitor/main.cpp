// Orlin: the sync monitor.
#include "service/Service.h"
#include "uDMMatriz.h"
#include "uDMSync.h"
#include "uDMVEXACorp.h"
#include "uMenu.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    // A signal ends the program through its event loop (start-up boxes included), never through
    // the Firebird client's own handler, which would shut the connections down while it exits.
    BlockTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VEXA Sync Monitor"));
    QuitOnTerminationSignals();
    InstallErrorBoxDisplay();
    DMSync = new TDMSync;
    DMVEXACorp = new TDMVEXACorp;
    DMMatriz = new TDMMatriz;
    int rc = 0;
    {
        TfMenu window;
        fMenu = &window;
        rc = ShowAndRun(window);
        fMenu = nullptr;
    }
    delete DMMatriz;
    delete DMVEXACorp;
    delete DMSync;
    return rc;
}
