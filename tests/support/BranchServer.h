#pragma once
// A real branch server process (Tessly) for a test: its own program folder with Dunmar.INI
// pointing at a test database, on a free loopback port.
#include <QProcess>
#include <QTemporaryDir>

class TestDatabase;

class BranchServerProcess {
public:
    explicit BranchServerProcess(const TestDatabase& db,
                                 const QString& program = QStringLiteral("Tessly"));
    ~BranchServerProcess(); // SIGTERM, then waits for the exit

    int Port() const { return port_; }
    QString Dir() const { return dir_.path(); }
    QProcess& Process() { return process_; }
    int Terminate(); // SIGTERM; returns the exit code (-1 when it did not exit in time)
    // A value in kB from the process's /proc status ("VmRSS", "VmHWM"), -1 when unreadable.
    qint64 StatusKb(const char* key) const;

    static int FreePort();
    static QByteArray IniText(const TestDatabase& db, int port); // Dunmar.INI for db and port
    static QString BinaryPath(const QString& program); // built executable in the build tree

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};
