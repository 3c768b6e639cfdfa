/*
 * Starts a private Xvfb in a forked child, learns its display number through a pipe, then drives
 * windows on that display with xdotool. The constructor blocks until Xvfb writes the number
 * followed by a newline. It gives up when the pipe closes or stays quiet for 30 s, and then stops
 * the child and throws. The destructor signals and reaps the child. XDoTool is the one channel to
 * the display, and WaitForWindow and ClickDesigned build on its output.
 */
#include "XServer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

TXServer::TXServer() {
    int canal[2];
    if (::pipe(canal) != 0)
        throw std::runtime_error("pipe failed");
    // If exec fails, the child exits with 127 and its write end closes. Since the parent closed
    // its own copy, read then sees end of file instead of waiting 30 s.
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(canal[0]);
        // The server ends with the test process, also when that one crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Its notes on the displays it finds taken are no one's concern.
        if (const int nulo = ::open("/dev/null", O_WRONLY); nulo >= 0)
            ::dup2(nulo, 2);
        // Xvfb writes the display number it chose to this descriptor once it accepts clients.
        const std::string fd = std::to_string(canal[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(canal[1]);
    std::string numero;
    pollfd p{canal[0], POLLIN, 0};
    // Each poll waits up to 30 s for more bytes, so a slow trickle can stretch the total wait. The
    // loop stops at the first newline.
    while (numero.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
        char buffer[16];
        const ssize_t n = ::read(canal[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        numero.append(buffer, size_t(n));
    }
    ::close(canal[0]);
    // Without a newline the number is not used. The child is stopped and reaped before the throw,
    // because a throwing constructor never reaches the destructor.
    if (numero.find('\n') == std::string::npos) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    // For example, "99\n" becomes ":99".
    display_ = QStringLiteral(":") + QString::fromStdString(numero).trimmed();
}

TXServer::~TXServer() {
    // pid_ stays -1 only if fork was never reached. After a successful constructor it holds the
    // child's id.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

QString TXServer::XDoTool(const QStringList& arguments) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    // After a time-out the process is killed, and whatever output had already arrived is still
    // returned.
    if (!p.waitForFinished(5000))
        p.kill();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString TXServer::WaitForWindow(qint64 pid, const QString& name, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QString found = XDoTool({QStringLiteral("search"), QStringLiteral("--pid"),
                                       QString::number(pid), QStringLiteral("--name"), name});
        // xdotool prints one window id per line, and only the first is taken. Empty output, from
        // no match, a failure or a time-out, leads to another try after 100 ms.
        if (!found.isEmpty())
            return found.split('\n')[0];
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return {};
}

void TXServer::ClickDesigned(const QString& window, int designedWidth, int designedHeight, int x,
                             int y) const {
    // When the geometry output lacks WIDTH or HEIGHT, the designed value is kept, so that axis is
    // not scaled.
    int width = designedWidth, height = designedHeight;
    const QString shell =
        XDoTool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString& line : shell.split('\n')) {
        if (line.startsWith(QStringLiteral("WIDTH=")))
            width = line.mid(6).toInt();
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            height = line.mid(7).toInt();
    }
    // Integer scaling multiplies first. With a 400x300 design shown at 500x375, the point (100,
    // 40) becomes (125, 50). The coordinates are relative to the window.
    XDoTool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
             QString::number(x * width / designedWidth),
             QString::number(y * height / designedHeight), QStringLiteral("click"),
             QStringLiteral("1")});
}
