#include "Service.h"
#include "core/Application.h"
#include "core/Exception.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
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

int signalFd = -1;

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Ends every modal dialog and message box on screen, so the nested event loops that run them
// return to their callers.
void endModalDialogs() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w);
            dialog && dialog->isVisible() && dialog->isModal())
            dialog->done(QDialog::Rejected);
}

// A unit file value with its specifiers ("%") escaped; line breaks cannot be written in one.
QString unitValue(const QString& value) {
    if (value.contains('\n') || value.contains('\r'))
        throw Exception(
            QStringLiteral("Não é possível gravar uma quebra de linha no arquivo da unidade: %1")
                .arg(value));
    return QString(value).replace('%', QLatin1String("%%"));
}

// One word of a command line or an environment assignment, double-quoted with "\" and "\""
// escaped, as systemd reads them.
QString quotedUnitWord(const QString& word) {
    QString quoted = unitValue(word);
    quoted.replace('\\', QLatin1String("\\\\")).replace('"', QLatin1String("\\\""));
    return '"' + quoted + '"';
}

// The unit that runs executable in its own folder.
QString unitText(const TService& service, const QString& executable) {
    const QFileInfo exe(executable);
    // systemd refuses to start a program whose path has quotes, backslashes or control
    // characters: such an install would only seem to succeed.
    for (QChar c : exe.absoluteFilePath())
        if (c == '"' || c == '\'' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw Exception(
                QStringLiteral("Não é possível instalar o serviço %1: o systemd não executa um "
                               "programa cujo caminho tem aspas, barras invertidas ou "
                               "caracteres de controle: %2")
                    .arg(service.Name(), exe.absoluteFilePath()));
    QString text = QStringLiteral("[Unit]\n"
                                  "Description=%1\n"
                                  "After=network.target firebird3.0.service\n\n"
                                  "[Service]\n"
                                  "Type=simple\n"
                                  "ExecStart=%2\n"
                                  "WorkingDirectory=%3\n")
                       .arg(unitValue(service.DisplayName), quotedUnitWord(exe.absoluteFilePath()),
                            unitValue(exe.absolutePath()));
    // The program read its INI (and so the service name) from this folder: the service must too.
    const QString programDir = qEnvironmentVariable("VEXA_PROGRAM_DIR");
    if (!programDir.isEmpty())
        text += QStringLiteral("Environment=%1\n")
                    .arg(quotedUnitWord(QStringLiteral("VEXA_PROGRAM_DIR=") +
                                        QDir(programDir).absolutePath()));
    // Least privilege: a user of its own made for each run (no files of its own to write), a
    // read-only system, no way to gain privileges, and of the machine only what a TCP server
    // needs; the one capability kept lets it listen on a port below 1024.
    text += QStringLiteral("DynamicUser=yes\n"
                           "NoNewPrivileges=yes\n"
                           "ProtectSystem=strict\n"
                           "ProtectHome=read-only\n"
                           "PrivateTmp=yes\n"
                           "PrivateDevices=yes\n"
                           "ProtectKernelTunables=yes\n"
                           "ProtectKernelModules=yes\n"
                           "ProtectKernelLogs=yes\n"
                           "ProtectControlGroups=yes\n"
                           "ProtectClock=yes\n"
                           "ProtectHostname=yes\n"
                           "RestrictNamespaces=yes\n"
                           "RestrictRealtime=yes\n"
                           "RestrictSUIDSGID=yes\n"
                           "LockPersonality=yes\n"
                           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
                           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                           "UMask=0077\n"
                           "Restart=on-failure\n"
                           "KillSignal=SIGTERM\n\n"
                           "[Install]\n"
                           "WantedBy=multi-user.target\n");
    return text;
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
        throw Exception(QStringLiteral("'%1' não é um nome de componente válido").arg(value));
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

namespace {
// Why a unit file could not be written or removed, told from the file system itself: Qt's own
// text comes from the C library in the process locale.
QString unitFailure(const QString& path) {
    const QFileInfo unit(path);
    const QFileInfo folder(unit.absolutePath());
    if (!folder.exists())
        return QStringLiteral("a pasta %1 não existe").arg(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("%1 não é uma pasta").arg(folder.filePath());
    if (unit.isDir())
        return QStringLiteral("%1 é uma pasta").arg(path);
    if (!folder.isWritable())
        return QStringLiteral("sem permissão de escrita em %1").arg(folder.filePath());
    return QStringLiteral("falha de gravação");
}
} // namespace

QString TServiceApplication::UnitDirectory() {
    QString dir = qEnvironmentVariable("VEXA_SYSTEMD_UNIT_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : dir;
}

QString TServiceApplication::UnitFileName(const TService& service) {
    return UnitDirectory() + '/' + service.Name() + QStringLiteral(".service");
}

bool TServiceApplication::Install(const TService& service, const QString& executable) {
    const QByteArray text = unitText(service, executable).toUtf8();
    // Written to a temporary file in the same folder and renamed over the unit only when every
    // write succeeded: a failed install leaves any earlier unit as it was.
    QSaveFile unit(UnitFileName(service));
    const bool replaced = QFileInfo::exists(unit.fileName());
    if (!unit.open(QIODevice::WriteOnly) || unit.write(text) != text.size() || !unit.commit())
        throw Exception(
            QStringLiteral("Não é possível instalar o serviço %1: não foi possível gravar %2: %3")
                .arg(service.Name(), unit.fileName(), unitFailure(unit.fileName())));
    runSystemctl({QStringLiteral("daemon-reload")});
    runSystemctl({QStringLiteral("enable"), service.Name() + QStringLiteral(".service")});
    return replaced;
}

void TServiceApplication::Uninstall(const TService& service) {
    QFile unit(UnitFileName(service));
    if (!unit.exists())
        throw Exception(QStringLiteral("O serviço %1 não está instalado: %2 não existe")
                            .arg(service.Name(), unit.fileName()));
    runSystemctl({QStringLiteral("disable"), QStringLiteral("--now"),
                  service.Name() + QStringLiteral(".service")});
    if (!unit.remove())
        throw Exception(QStringLiteral("Não foi possível remover %1: %2")
                            .arg(unit.fileName(), unitFailure(unit.fileName())));
    runSystemctl({QStringLiteral("daemon-reload")});
}

void BlockTerminationSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockTerminationSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void QuitOnTerminationSignals() {
    if (signalFd >= 0)
        return;
    BlockTerminationSignals();
    const sigset_t set = terminationSignals();
    signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0)
        throw Exception(QStringLiteral("Não foi possível instalar o tratamento de sinais"));
    auto* notifier =
        new QSocketNotifier(signalFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        signalfd_siginfo info;
        while (::read(signalFd, &info, sizeof info) == sizeof info) {
        }
        RequestTerminate();
        endModalDialogs();
        // Leaves every running event loop, and makes any loop started later (a box still to come
        // in the start-up) return at once; quit() would be ignored before the main loop runs.
        QCoreApplication::exit(0);
    });
}

int ShowAndRun(QWidget& window) {
    if (TerminateRequested())
        return 0;
    window.show();
    return QApplication::exec();
}

bool ReadableByAnyUser(const QString& path) {
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    if (!info.exists() || !(info.permissions() & QFileDevice::ReadOther))
        return false;
    for (QDir dir = info.absoluteDir();; dir.cdUp()) {
        if (!(QFileInfo(dir.absolutePath()).permissions() & QFileDevice::ExeOther))
            return false;
        if (dir.isRoot())
            return true;
    }
}

int TServiceApplication::Run() {
    QuitOnTerminationSignals();
    if (TerminateRequested()) // a signal during the start-up
        return 0;
    return QCoreApplication::exec();
}
