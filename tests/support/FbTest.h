#pragma once
// Test fixtures: a fresh Firebird database per test on the local server, and a private
// program folder for INI and log files.
#include "db/SQLConnection.h"

#include <QTemporaryDir>
#include <memory>
#include <ostream>

// Readable values in test failure messages.
void PrintTo(const Variant& v, std::ostream* os);
void PrintTo(const QString& s, std::ostream* os);

struct FbServer {
    QString Host, User, Password, DataDir;
    // FB_HOST (localhost), FB_USER (SYSDBA), FB_PASSWORD (else the file firebird-up writes),
    // FB_DATA_DIR (/var/tmp/vexasync/data). Fails the test clearly when no password is known.
    static FbServer FromEnvironment();
    int Port() const; // the port Host names ("host/port"), else Firebird's 3050
};

class TestDatabase {
public:
    // Creates a database (forced writes off unless asked for: benchmarks keep them on), then
    // runs the schema files of sql/ named.
    explicit TestDatabase(const QStringList& schemaFiles = {}, bool forcedWrites = false);
    ~TestDatabase(); // drops the database; a failed drop (a leaked attachment) fails the test
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const FbServer& Server() const { return server_; }
    const QString& Path() const { return path_; }
    QString Database() const { return server_.Host + ':' + path_; } // host:path
    // The database reached through a relay listening on a loopback port of this machine.
    QString DatabaseVia(int relayPort) const {
        return QStringLiteral("127.0.0.1/%1:%2").arg(relayPort).arg(path_);
    }
    void Configure(TSQLConnection& connection) const;
    std::unique_ptr<TSQLConnection> Connect() const;
    void RunScript(const QString& sql) const;
    int AttachmentCount() const; // other attachments than the one asking
    // Ends every other attachment, as deleting them from MON$ATTACHMENTS does.
    void KillAttachments() const;
    // Takes the database down at once (gfix -shut full -force 0) and brings it back.
    void ShutDown() const;
    void BringOnline() const;

private:
    FbServer server_;
    QString path_;
};

QString SqlFile(const QString& name); // path of a schema file in sql/

// Points ProgramDir() at a fresh temporary folder for the test's lifetime.
class ScopedProgramDir {
public:
    ScopedProgramDir();
    ~ScopedProgramDir();
    QString Path() const { return dir_.path() + '/'; }
    void WriteFile(const QString& name, const QByteArray& content) const;

private:
    QTemporaryDir dir_;
};
