#include "BranchServer.h"
#include "FbTest.h"
#include "core/Exception.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

// A port below the system's range of ephemeral ports, free at the moment: the tests' client
// sockets (thousands, while strangers reconnect) take their local ports from that range, and one
// of them could hold a port picked from it by the time the server listens.
int BranchServerProcess::FreePort() {
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        ephemeralLow = range.readAll().simplified().split(' ').value(0).toInt();
    constexpr int lowest = 10000;
    for (int attempt = 0; attempt < 100 && ephemeralLow > lowest + 1000; ++attempt) {
        const int port = lowest + QRandomGenerator::global()->bounded(ephemeralLow - lowest);
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, quint16(port)))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray BranchServerProcess::IniText(const TestDatabase& db, int port) {
    return QStringLiteral(
               "[DataSnap]\nPort=%1\n\n[VEXACorp]\nHOST=%2\nDataBase=%3\nUser=%4\nPassword=%5\n")
        .arg(port)
        .arg(db.Server().Host, db.Path(), db.Server().User, db.Server().Password)
        .toUtf8();
}

QString BranchServerProcess::BinaryPath(const QString& program) {
    return QStringLiteral(VEXA_BUILD_DIR "/server/") + program;
}

namespace {
// The inodes of the TCP sockets listening on port, from the kernel's socket tables.
QSet<QByteArray> ListeningSockets(int port) {
    QSet<QByteArray> inodes;
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            // sl local_address rem_address st ... inode; st 0A is LISTEN
            if (cols.size() > 9 && cols[1].endsWith(':' + portHex) && cols[3] == "0A")
                inodes.insert(cols[9]);
        }
    }
    return inodes;
}

// Whether the process itself listens on port, not some other program that took it first.
bool ListensOn(qint64 pid, int port) {
    const QSet<QByteArray> inodes = ListeningSockets(port);
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QByteArray target = QFile::symLinkTarget(fds.filePath(fd)).toLatin1();
        for (const QByteArray& inode : inodes)
            if (target.endsWith("socket:[" + inode + ']'))
                return true;
    }
    return false;
}
} // namespace

BranchServerProcess::BranchServerProcess(const TestDatabase& db, const QString& program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXA_PROGRAM_DIR"), dir_.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that ends its process at a deadline leaves no server behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // A free port may be taken by another test's server before this one listens: the server
    // then exits, and it starts again on another port.
    for (int attempt = 1;; ++attempt) {
        port_ = FreePort();
        QFile ini(dir_.filePath(QStringLiteral("Dunmar.INI")));
        ini.open(QIODevice::WriteOnly);
        ini.write(IniText(db, port_));
        ini.close();
        process_.start(BinaryPath(program), {});
        if (!process_.waitForStarted(10000))
            throw Exception(
                QStringLiteral("cannot start %1: %2").arg(program, process_.errorString()));
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning &&
               !ListensOn(process_.processId(), port_))
            QThread::msleep(50);
        if (process_.state() != QProcess::NotRunning) {
            if (ListensOn(process_.processId(), port_))
                return;
            throw Exception(QStringLiteral("%1 did not listen on port %2").arg(program).arg(port_));
        }
        if (attempt == 5)
            throw Exception(QStringLiteral("%1 exited with %2 before listening")
                                .arg(program)
                                .arg(process_.exitCode()));
    }
}

int BranchServerProcess::Terminate() {
    if (process_.state() == QProcess::NotRunning)
        return process_.exitCode();
    process_.terminate();
    if (!process_.waitForFinished(15000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

qint64 BranchServerProcess::StatusKb(const char* key) const {
    QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toLongLong();
    return -1;
}

BranchServerProcess::~BranchServerProcess() {
    Terminate();
}
