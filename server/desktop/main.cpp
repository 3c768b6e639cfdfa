// Dunmar: the branch server in a desktop window; it serves while the window is open.
#include "core/FreeMemory.h"
#include "desktop/uPrincipal.h"
#include "service/Service.h"
#include "uDMContainer.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    BlockTerminationSignals();    // before any thread: see QuitOnTerminationSignals below
    KeepLargeBlocksOutOfArenas(); // a burst of large records is not kept at its peak
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dunmar"));
    QuitOnTerminationSignals(); // also ends a start-up box, such as a port that is taken
    InstallErrorBoxDisplay();
    DMContainer = new TDMContainer;
    TForm1 Form1;
    const int rc = ShowAndRun(Form1);
    delete DMContainer;
    DMContainer = nullptr;
    return rc;
}
