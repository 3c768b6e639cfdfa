#include "Service.h"
#include "core/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
bool isIdentifier(const QString& s) {
    if (s.isEmpty() || s[0].isDigit())
        return false;
    for (QChar c : s)
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == '_'))
            return false;
    return true;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &b, 1);
}

void runSystemctl(const QStringList& args) {
    if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty() ||
        qEnvironmentVariableIsSet("VEXA_SYSTEMD_UNIT_DIR"))
        return;
    QProcess::execute(QStringLiteral("systemctl"), args);
}
} // namespace

TService::TService(const QString& name, const QString& displayName)
    : DisplayName(displayName), name_(name) {}

void TService::SetName(const QString& value) {
    if (!isIdentifier(value))
        throw Exception(QStringLiteral("'%1' is not a valid component name").arg(value));
    name_ = value;
}

TServiceAction ServiceActionFromArguments(const QStringList& arguments) {
    for (const QString& a : arguments.mid(1)) {
        QString word = a;
        while (word.startsWith('-') || word.startsWith('/'))
            word.remove(0, 1);
        if (word.compare(QLatin1String("install"), Qt::CaseInsensitive) == 0)
            return TServiceAction::Install;
        if (word.compare(QLatin1String("uninstall"), Qt::CaseInsensitive) == 0)
            return TServiceAction::Uninstall;
    }
    return TServiceAction::Run;
}

QString TServiceApplication::UnitDirectory() {
    QString dir = qEnvironmentVariable("VEXA_SYSTEMD_UNIT_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : dir;
}

QString TServiceApplication::UnitFileName(const TService& service) {
    return UnitDirectory() + '/' + service.Name() + QStringLiteral(".service");
}

void TServiceApplication::Install(const TService& service, const QString& executable) {
    QFileInfo exe(executable);
    QFile unit(UnitFileName(service));
    if (!unit.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(
            QStringLiteral("Cannot write %1: %2").arg(unit.fileName(), unit.errorString()));
    QString text = QStringLiteral("[Unit]\n"
                                  "Description=%1\n"
                                  "After=network.target firebird3.0.service\n\n"
                                  "[Service]\n"
                                  "Type=simple\n"
                                  "ExecStart=%2\n"
                                  "WorkingDirectory=%3\n"
                                  "Restart=on-failure\n"
                                  "KillSignal=SIGTERM\n\n"
                                  "[Install]\n"
                                  "WantedBy=multi-user.target\n")
                       .arg(service.DisplayName, exe.absoluteFilePath(), exe.absolutePath());
    unit.write(text.toUtf8());
    unit.close();
    runSystemctl({QStringLiteral("daemon-reload")});
    runSystemctl({QStringLiteral("enable"), service.Name() + QStringLiteral(".service")});
}

void TServiceApplication::Uninstall(const TService& service) {
    runSystemctl({QStringLiteral("disable"), QStringLiteral("--now"),
                  service.Name() + QStringLiteral(".service")});
    QFile unit(UnitFileName(service));
    if (unit.exists() && !unit.remove())
        throw Exception(
            QStringLiteral("Cannot remove %1: %2").arg(unit.fileName(), unit.errorString()));
    runSystemctl({QStringLiteral("daemon-reload")});
}

void QuitOnTerminationSignals() {
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw Exception(QStringLiteral("Cannot set up the signal handler"));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char b;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &b, 1);
        QCoreApplication::quit();
    });
}

int TServiceApplication::Run() {
    QuitOnTerminationSignals();
    return QCoreApplication::exec();
}
