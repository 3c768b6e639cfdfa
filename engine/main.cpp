// Halvec: the headquarters sync engine's window.
#include "uPrincipal.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallErrorBoxDisplay();
    TfPrincipal window;
    fPrincipal = &window;
    window.show();
    const int rc = QApplication::exec();
    fPrincipal = nullptr;
    return rc;
}
