// Orlin: the sync monitor.
#include "service/Service.h"
#include "uDMMatriz.h"
#include "uDMSync.h"
#include "uDMVEXACorp.h"
#include "uMenu.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VEXA Sync Monitor"));
    // The Firebird client takes SIGTERM once connected and only shuts the connections down;
    // this handler, installed first, also ends the program, start-up boxes included.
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
