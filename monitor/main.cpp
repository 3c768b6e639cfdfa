// Orlin: the sync monitor.
#include "core/Application.h"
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
    InstallErrorBoxDisplay();
    DMSync = new TDMSync;
    DMVEXACorp = new TDMVEXACorp;
    DMMatriz = new TDMMatriz;
    int rc = 0;
    {
        TfMenu window;
        fMenu = &window;
        if (!TerminateRequested()) {
            // Once connected, the Firebird client takes SIGTERM and only shuts the connections
            // down; this handler also ends the program. It is set only now: a quit request is
            // lost while a start-up box runs, where the default action still ends the program.
            QuitOnTerminationSignals();
            window.show();
            rc = QApplication::exec();
        }
        fMenu = nullptr;
    }
    delete DMMatriz;
    delete DMVEXACorp;
    delete DMSync;
    return rc;
}
