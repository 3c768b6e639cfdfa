#include "XServer.h"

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
    while (numero.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
        char buffer[16];
        const ssize_t n = ::read(canal[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        numero.append(buffer, size_t(n));
    }
    ::close(canal[0]);
    if (numero.find('\n') == std::string::npos) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display_ = QStringLiteral(":") + QString::fromStdString(numero).trimmed();
}

TXServer::~TXServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}
