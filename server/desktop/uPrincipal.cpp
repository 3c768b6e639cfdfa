/*
 * Builds the window that shows the server is running: one label in a Tahoma font, with sizes and
 * positions in design pixels, scaled as a whole and then centred on the primary screen.
 */
#include "uPrincipal.h"
#include "ui/DesignScale.h"

#include <QGuiApplication>
#include <QScreen>

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Label1(new QLabel(QStringLiteral("Servidor Filial"), this)) {
    setWindowTitle(QStringLiteral("Servidor Filial - Versão 001 - 09.11.2023"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(567, 152);
    Label1->move(45, 35);
    Label1->adjustSize();
    ScaleDesignedGeometry(this); // laid out for Tahoma
    // Centring comes after scaling, so the window's final size is used.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
