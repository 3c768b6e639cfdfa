// vexa_grab: saves what an X display shows as a PNG, the whole screen or one window, as an
// operator sees it (other windows over it included). Usage: vexa_grab <file.png> [window id].
// Run with QT_QPA_PLATFORM=xcb and DISPLAY set.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("uso: vexa_grab <arquivo.png> [janela]\n", stderr);
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const WId window = args.size() > 2 ? WId(args[2].toULongLong()) : 0;
    return screen && screen->grabWindow(window).save(args[1]) ? 0 : 1;
}
