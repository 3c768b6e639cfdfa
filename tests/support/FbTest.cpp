/*
 * Builds per-test Firebird fixtures from the environment. TestDatabase takes its server settings
 * from FbServer, creates a uniquely named file in the data folder, loads the schema scripts and
 * drops the file when destroyed. Every connection it opens is configured from the same host:path,
 * user and password. External gfix runs take the database offline and back. ScopedProgramDir
 * points the program folder at a temporary directory while it lives.
 */
#include "FbTest.h"
#include "core/Exception.h"
#include "core/ProgramDir.h"
#include "db/SqlScript.h"

#include <QFile>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

FbServer FbServer::FromEnvironment() {
    auto env = [](const char* name, const QString& def) {
        QString v = qEnvironmentVariable(name);
        return v.isEmpty() ? def : v;
    };
    FbServer s;
    // Empty variables count as unset, so FB_HOST="" still gives localhost.
    s.Host = env("FB_HOST", QStringLiteral("localhost"));
    s.User = env("FB_USER", QStringLiteral("SYSDBA"));
    s.DataDir = env("FB_DATA_DIR", QStringLiteral("/var/tmp/vexasync/data"));
    s.Password = qEnvironmentVariable("FB_PASSWORD");
    if (s.Password.isEmpty()) {
        // The file is read only when FB_PASSWORD is empty; its content is trimmed, so a trailing
        // newline does not become part of the password.
        QString file = env("FB_PASSWORD_FILE", QStringLiteral("/var/tmp/vexasync/sysdba.password"));
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            s.Password = QString::fromUtf8(f.readAll()).trimmed();
        if (s.Password.isEmpty())
            throw Exception(
                QStringLiteral(
                    "No Firebird password: set FB_PASSWORD or run scripts/firebird-up (reads %1)")
                    .arg(file));
    }
    return s;
}

int FbServer::Port() const {
    const int slash = Host.indexOf(QLatin1Char('/'));
    // Host "db/3051" gives 3051 and a host without a slash gives 3050; text after the slash that
    // is not a number gives 0.
    return slash < 0 ? 3050 : Host.mid(slash + 1).toInt();
}

QString SqlFile(const QString& name) {
    return QStringLiteral(VEXA_SQL_DIR "/") + name;
}

TestDatabase::TestDatabase(const QStringList& schemaFiles, bool forcedWrites)
    : server_(FbServer::FromEnvironment()) {
    // A fresh UUID of 32 hex digits keeps each test's file apart, even when tests share the data
    // folder.
    path_ = server_.DataDir + QStringLiteral("/t_") + QUuid::createUuid().toString(QUuid::Id128) +
            QStringLiteral(".fdb");
    try {
        CreateDatabase(Database(), server_.User, server_.Password, forcedWrites);
    } catch (const Exception& e) {
        throw Exception(
            QStringLiteral(
                "Cannot create test database %1 (is the server up? scripts/firebird-up): %2")
                .arg(Database(), e.Message));
    }
    if (!schemaFiles.isEmpty()) {
        // One connection runs every schema file, in the order given.
        auto c = Connect();
        for (const QString& f : schemaFiles)
            RunSqlScriptFile(*c, SqlFile(f));
    }
}

TestDatabase::~TestDatabase() {
    try {
        DropDatabase(Database(), server_.User, server_.Password);
    } catch (const Exception& e) {
        // A destructor must not throw, so a failed drop is reported as a non-fatal failure of the
        // current test instead.
        ADD_FAILURE() << "dropping " << path_.toStdString()
                      << " failed: " << e.Message.toStdString();
    }
}

void TestDatabase::Configure(TSQLConnection& connection) const {
    connection.Params.SetValue(QStringLiteral("Database"), Database());
    connection.Params.SetValue(QStringLiteral("User_Name"), server_.User);
    connection.Params.SetValue(QStringLiteral("Password"), server_.Password);
}

std::unique_ptr<TSQLConnection> TestDatabase::Connect() const {
    auto c = std::make_unique<TSQLConnection>();
    Configure(*c);
    c->Open();
    return c;
}

void TestDatabase::RunScript(const QString& sql) const {
    auto c = Connect();
    RunSqlScript(*c, sql);
}

int TestDatabase::AttachmentCount() const {
    auto c = Connect();
    // current_connection leaves out the connection this method opens for the query, and
    // mon$system_flag = 0 leaves out the server's system attachments.
    return int(
        c->Execute(QStringLiteral(
                       "select count(*) from mon$attachments "
                       "where mon$attachment_id <> current_connection and mon$system_flag = 0"))
            .Rows[0][0]
            .ToInt64());
}

void TestDatabase::KillAttachments() const {
    Connect()->Execute(QStringLiteral("delete from mon$attachments where mon$attachment_id <> "
                                      "current_connection and mon$system_flag = 0"));
}

namespace {
void Gfix(const TestDatabase& db, const QStringList& args) {
    QProcess gfix;
    gfix.start(QStringLiteral("gfix"), args + QStringList{QStringLiteral("-user"), db.Server().User,
                                                          QStringLiteral("-password"),
                                                          db.Server().Password, db.Database()});
    // A gfix that runs past 30 s, crashes or exits non-zero throws, with its standard error in the
    // message.
    if (!gfix.waitForFinished(30000) || gfix.exitStatus() != QProcess::NormalExit ||
        gfix.exitCode() != 0)
        throw Exception(QStringLiteral("gfix %1 failed: %2")
                            .arg(args.join(' '), QString::fromUtf8(gfix.readAllStandardError())));
}
} // namespace

void TestDatabase::ShutDown() const {
    Gfix(*this, {QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-force"),
                 QStringLiteral("0")});
}

void TestDatabase::BringOnline() const {
    Gfix(*this, {QStringLiteral("-online")});
}

ScopedProgramDir::ScopedProgramDir() {
    SetProgramDir(dir_.path());
}
ScopedProgramDir::~ScopedProgramDir() {
    SetProgramDir(QString());
}

void ScopedProgramDir::WriteFile(const QString& name, const QByteArray& content) const {
    QFile f(dir_.filePath(name));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
}

void PrintTo(const Variant& v, std::ostream* os) {
    // Empty is tested before null; longer values are cut to their first 80 characters.
    if (v.IsEmpty())
        *os << "<empty>";
    else if (v.IsNull())
        *os << "<null>";
    else
        *os << '"' << v.ToString().left(80).toStdString() << '"';
}

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
