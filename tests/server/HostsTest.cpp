/*
 * Tests how the service and desktop hosts take their name and port from the INI in their program
 * folder, install and remove a systemd unit, and report failures. Some tests build the service,
 * container or form inside the test process: ScopedProgramDir and ScopedEnv point the program and
 * unit folders at temporary places, and ShownErrors collects the messages that would be shown.
 * Other tests start the built programs through startProgram, passing the same folders in the
 * environment, then check the exit code, standard output and standard error. The port tests first
 * hold a port with a QTcpServer so that the program cannot listen on it.
 */
#include "FbTest.h"
#include "ShownErrors.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "desktop/uPrincipal.h"
#include "service/uPrincipal.h"
#include "uDMContainer.h"
#include "ui/DesignScale.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

TEST(ServiceHost, NameComesFromDunmarIni) {
    // In each case, an empty error means no message may be shown. Otherwise exactly one message is
    // expected, with any %1 filled in with the temporary program folder.
    struct Case {
        const char* ini; // nullptr: no file
        QString name, displayName, error;
    };
    // A valid ServiceName is used for both names. An invalid one (a space, or a leading digit) is
    // kept only as the display name: the service name falls back to the default and a message is
    // shown. The lowercase section and key in the third case are still read. With no file, the
    // display name takes a different default and a not-found message is shown.
    const Case cases[] = {
        {"[DataSnap]\nServiceName=SyncFilial01\n", "SyncFilial01", "SyncFilial01", ""},
        {"[DataSnap]\nPort=9000\n", "VEXASyncDunmar", "VEXASyncDunmar", ""},
        {"[datasnap]\nservicename=Filial 02\n", "VEXASyncDunmar", "Filial 02",
         "'Filial 02' não é um nome de componente válido"},
        {"[DataSnap]\nServiceName=1Filial\n", "VEXASyncDunmar", "1Filial",
         "'1Filial' não é um nome de componente válido"},
        {nullptr, "VEXASyncDunmar", "VEXASyncServiceFilial",
         "Arquivo de confirguração %1Dunmar.INI não encontrado"},
    };
    for (const Case& c : cases) {
        // A fresh program folder for each case, so an INI written for one case is gone in the
        // next.
        ScopedProgramDir dir;
        if (c.ini)
            dir.WriteFile(QStringLiteral("Dunmar.INI"), c.ini);
        // Created before the service, so any message shown while the service reads its INI is
        // collected.
        ShownErrors shown;
        TVEXASyncDunmar service;
        EXPECT_EQ(service.Name(), c.name);
        EXPECT_EQ(service.DisplayName, c.displayName);
        if (c.error.isEmpty())
            EXPECT_TRUE(shown.messages.isEmpty());
        else
            EXPECT_EQ(shown.messages,
                      QStringList{c.error.contains(QLatin1String("%1")) ? c.error.arg(dir.Path())
                                                                        : c.error});
    }
}

namespace {
// Points the unit folder (and, when given, the program folder) of a test's installs somewhere.
struct ScopedEnv {
    QByteArray name;
    // The name is kept so the destructor unsets the same variable. Any value the variable had
    // before is not restored.
    ScopedEnv(const char* n, const QString& value) : name(n) { qputenv(n, value.toUtf8()); }
    ~ScopedEnv() { qunsetenv(name.constData()); }
};

QString readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as an empty string, so later contains() checks fail
    // instead of the test stopping.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeDunmarIni(const QTemporaryDir& dir, const QString& content) {
    QFile ini(dir.filePath(QStringLiteral("Dunmar.INI")));
    ini.open(QIODevice::WriteOnly);
    ini.write(content.toUtf8());
}

// Starts a built branch server program that reads its INI from dir.
void startProgram(QProcess& process, const char* program, const QTemporaryDir& dir,
                  const QStringList& arguments = {}, const QString& unitDir = {},
                  const QString& locale = {}) {
    // Starts from the test's own environment. The three locale variables are overridden together,
    // and only when a locale is given.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!locale.isEmpty()) {
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        env.insert(QStringLiteral("LANGUAGE"), locale);
    }
    // The program reads Dunmar.INI from this folder. The offscreen platform lets the GUI program
    // run without a display.
    env.insert(QStringLiteral("VEXA_PROGRAM_DIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!unitDir.isEmpty())
        env.insert(QStringLiteral("VEXA_SYSTEMD_UNIT_DIR"), unitDir);
    process.setProcessEnvironment(env);
    // start() returns at once; each caller waits for the process itself.
    process.start(QStringLiteral(VEXA_BUILD_DIR "/server/") + QLatin1String(program), arguments);
}
} // namespace

TEST(ServiceHost, InstallsAndUninstallsASystemdUnit) {
    QTemporaryDir units;
    // Installs write into this temporary folder, not the system's unit folder.
    ScopedEnv unitDir("VEXA_SYSTEMD_UNIT_DIR", units.path());
    ScopedProgramDir dir;
    dir.WriteFile(QStringLiteral("Dunmar.INI"), "[DataSnap]\nServiceName=SyncFilial01\n");
    TVEXASyncDunmar service;
    // Slash and double-dash forms are both accepted, in any letter case. With no argument the
    // program runs.
    EXPECT_EQ(ServiceActionFromArguments({"Tessly", "/install"}), TServiceAction::Install);
    EXPECT_EQ(ServiceActionFromArguments({"Tessly", "--UNINSTALL"}), TServiceAction::Uninstall);
    EXPECT_EQ(ServiceActionFromArguments({"Tessly"}), TServiceAction::Run);
    // The program path and the environment assignment are quoted words ("\" and "\"" escaped);
    // "%" is doubled everywhere.
    const struct {
        // Worked case: executable /opt/50%/Tessly gives ExecStart "/opt/50%%/Tessly" and
        // WorkingDirectory /opt/50%%, the executable's folder. A program folder of /srv/a"b\c%d
        // gives "VEXA_PROGRAM_DIR=/srv/a\"b\\c%%d". With no program folder set, no Environment=
        // line is written.
        QString executable, programDir, execStart, workingDirectory, environment;
    } cases[] = {
        {"/opt/vexa/Tessly", "", R"("/opt/vexa/Tessly")", "/opt/vexa", ""},
        {"/opt/Vexa Sync/Tessly", "/srv/filial 01", R"("/opt/Vexa Sync/Tessly")", "/opt/Vexa Sync",
         R"("VEXA_PROGRAM_DIR=/srv/filial 01")"},
        {"/opt/50%/Tessly", R"(/srv/a"b\c%d)", R"("/opt/50%%/Tessly")", "/opt/50%%",
         R"("VEXA_PROGRAM_DIR=/srv/a\"b\\c%%d")"},
    };
    const QString unitPath = units.filePath(QStringLiteral("SyncFilial01.service"));
    for (const auto& c : cases) {
        // Optional, so VEXA_PROGRAM_DIR is set only for cases that give one and is unset at the
        // end of the iteration.
        std::optional<ScopedEnv> programDir;
        if (!c.programDir.isEmpty())
            programDir.emplace("VEXA_PROGRAM_DIR", c.programDir);
        // Install must return true only when it replaced a unit. &c != cases is false just for the
        // first case, when the folder is still empty.
        EXPECT_EQ(TServiceApplication::Install(service, c.executable), &c != cases);
        const QString text = readFile(unitPath);
        const std::string shown = text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Description=SyncFilial01\n"))) << shown;
        EXPECT_TRUE(text.contains(QStringLiteral("\nExecStart=%1\n").arg(c.execStart))) << shown;
        EXPECT_TRUE(
            text.contains(QStringLiteral("\nWorkingDirectory=%1\n").arg(c.workingDirectory)))
            << shown;
        if (c.environment.isEmpty())
            EXPECT_FALSE(text.contains(QStringLiteral("Environment="))) << shown;
        else
            EXPECT_TRUE(text.contains(QStringLiteral("\nEnvironment=%1\n").arg(c.environment)))
                << shown;
        // Each install leaves exactly one file, named after the service name.
        EXPECT_EQ(QDir(units.path()).entryList(QDir::Files), QStringList{"SyncFilial01.service"});
    }
    // The service runs with the least privilege: a user of its own, nothing of the system to
    // write, no privilege to gain, only the capability to listen on a low port.
    const QString unit = readFile(unitPath);
    for (const char* line :
         {"DynamicUser=yes", "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=read-only",
          "PrivateTmp=yes", "PrivateDevices=yes",
          "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
          "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "AmbientCapabilities=CAP_NET_BIND_SERVICE"})
        EXPECT_TRUE(unit.contains(QStringLiteral("\n%1\n").arg(QLatin1String(line))))
            << line << "\n"
            << unit.toStdString();
    // No fixed User= line, since DynamicUser supplies the user. DynamicUser must also appear
    // before the [Install] section.
    EXPECT_FALSE(unit.contains(QStringLiteral("\nUser="))) << unit.toStdString();
    EXPECT_LT(unit.indexOf(QStringLiteral("DynamicUser=")),
              unit.indexOf(QStringLiteral("[Install]")));
    // A path systemd would not run is refused, and the unit in place kept.
    const QString installed = readFile(unitPath);
    // A double quote, a backslash or an apostrophe in the executable path makes Install throw.
    for (const char* executable :
         {R"(/opt/a"b/Tessly)", R"(/opt/a\b/Tessly)", "/opt/it's/Tessly"}) {
        try {
            TServiceApplication::Install(service, QString::fromLatin1(executable));
            ADD_FAILURE() << "installed " << executable;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.startsWith(
                QStringLiteral("Não é possível instalar o serviço SyncFilial01: o systemd não "
                               "executa um programa cujo caminho")))
                << e.Message.toStdString();
        }
    }
    // A refused install leaves the unit already in place unchanged, byte for byte.
    EXPECT_EQ(readFile(unitPath), installed);
    TServiceApplication::Uninstall(service);
    EXPECT_FALSE(QFile::exists(unitPath));
    // Uninstalling twice throws on the second call, naming the unit path that no longer exists.
    try {
        TServiceApplication::Uninstall(service);
        ADD_FAILURE() << "uninstalled a service that is not installed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("O serviço SyncFilial01 não está instalado: %1 "
                                            "não existe")
                                 .arg(unitPath));
    }
}

// Four ways the unit cannot be written: the folder is missing, the folder is a file, the unit path
// is a folder, or the folder is read-only. Each must throw and leave nothing new behind.
TEST(ServiceHost, AFailedUnitWriteIsAnInstallErrorAndLeavesNoFile) {
    ScopedProgramDir dir;
    dir.WriteFile(QStringLiteral("Dunmar.INI"), "[DataSnap]\nServiceName=SyncFilial01\n");
    TVEXASyncDunmar service;
    QTemporaryDir root;
    const QString missing = root.filePath(QStringLiteral("missing"));
    const QString notAFolder = root.filePath(QStringLiteral("file"));
    QFile(notAFolder).open(QIODevice::WriteOnly);
    const QString unitIsAFolder = root.filePath(QStringLiteral("units"));
    QDir(unitIsAFolder).mkpath(QStringLiteral("SyncFilial01.service"));
    QStringList folders{missing, notAFolder, unitIsAFolder};
    const QString readOnly = root.filePath(QStringLiteral("readonly"));
    // The read-only case is added only for a non-root user.
    if (::geteuid() != 0) { // root writes into any folder
        QDir(root.path()).mkdir(QStringLiteral("readonly"));
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
        folders << readOnly;
    }
    for (const QString& folder : folders) {
        ScopedEnv unitDir("VEXA_SYSTEMD_UNIT_DIR", folder);
        try {
            TServiceApplication::Install(service, QStringLiteral("/opt/vexa/Tessly"));
            ADD_FAILURE() << "installed into " << folder.toStdString();
        } catch (const Exception& e) {
            const QString unit = folder + QStringLiteral("/SyncFilial01.service");
            // The reason depends on the folder. For example, the missing folder gives "a pasta
            // <root>/missing não existe". The unit-is-a-folder case names the unit path, not its
            // folder.
            const QString reason =
                folder == missing      ? QStringLiteral("a pasta %1 não existe").arg(folder)
                : folder == notAFolder ? QStringLiteral("%1 não é uma pasta").arg(folder)
                : folder == unitIsAFolder
                    ? QStringLiteral("%1 é uma pasta").arg(unit)
                    : QStringLiteral("sem permissão de escrita em %1").arg(folder);
            EXPECT_EQ(e.Message, QStringLiteral("Não é possível instalar o serviço SyncFilial01: "
                                                "não foi possível gravar %1: %2")
                                     .arg(unit, reason));
        }
        // No entries are left, except in the unit-is-a-folder case, where the folder created
        // beforehand is the only one.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  folder == unitIsAFolder ? QStringList{"SyncFilial01.service"} : QStringList())
            << folder.toStdString();
    }
    // Gives write permission back so QTemporaryDir can remove the folder.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What an operator sees: Tessly names a replaced unit, writes the program folder it read its
// INI from into the unit, and fails clearly on uninstalling a service that is not there.
TEST(ServiceHost, TesslyInstallReportsAReplacedUnitAndUninstallAMissingOne) {
    QTemporaryDir units, programDir;
    writeDunmarIni(programDir, QStringLiteral("[DataSnap]\nServiceName=SyncFilial07\n"));
    // Runs the service program with one argument and its own unit folder, waiting up to 20 s. It
    // returns the exit code, or -1 if the program did not exit normally.
    auto tessly = [&](const char* argument, QString* out, QString* err) {
        QProcess p;
        startProgram(p, "Tessly", programDir, {QString::fromLatin1(argument)}, units.path());
        EXPECT_TRUE(p.waitForFinished(20000)) << argument;
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString unitPath = units.filePath(QStringLiteral("SyncFilial07.service"));
    QString out, err;
    ASSERT_EQ(tessly("/install", &out, &err), 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("Serviço SyncFilial07 instalado: %1\n").arg(unitPath));
    // The service's own user could not read the INI in a private folder: the operator is told.
    const QString ini = programDir.filePath(QStringLiteral("Dunmar.INI"));
    // On the first install the INI cannot be read by others, so a warning naming it goes to
    // standard error. The install still succeeds with exit code 0.
    EXPECT_TRUE(err.contains(QStringLiteral("não pode ler %1.").arg(ini))) << err.toStdString();
    EXPECT_TRUE(readFile(unitPath).contains(
        QStringLiteral("\nEnvironment=\"VEXA_PROGRAM_DIR=%1\"\n").arg(programDir.path())));
    // Granting others read and search on the folder, and read on the INI, removes the warning on
    // the next install. That install also reports the unit it replaces.
    QFile::setPermissions(programDir.path(), QFile::permissions(programDir.path()) |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(ini, QFile::permissions(ini) | QFileDevice::ReadOther);
    ASSERT_EQ(tessly("-install", &out, &err), 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral(
                       "Unidade existente %1 substituída\nServiço SyncFilial07 instalado: %1\n")
                       .arg(unitPath));
    EXPECT_FALSE(err.contains(QStringLiteral("Aviso"))) << err.toStdString();
    ASSERT_EQ(tessly("--uninstall", &out, &err), 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("Serviço SyncFilial07 desinstalado\n"));
    // Uninstalling when no unit exists exits with 1, prints nothing on standard output, and writes
    // the message on standard error.
    EXPECT_EQ(tessly("/uninstall", &out, &err), 1);
    EXPECT_EQ(out, QString());
    EXPECT_EQ(
        err,
        QStringLiteral("O serviço SyncFilial07 não está instalado: %1 não existe\n").arg(unitPath));
}

TEST(DesktopHost, WindowCaptionAndLabel) {
    TForm1 form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Servidor Filial - Versão 001 - 09.11.2023"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Servidor Filial"));
    // Designed in pixels for Tahoma, scaled to the font that stands in for it.
    const TDesignScale escala(&form);
    EXPECT_EQ(form.Label1->pos(), QPoint(escala.X(45), escala.Y(35)));
    EXPECT_EQ(form.size(), escala.Size(567, 152));
    // The label must be at least as wide as its size hint, so its text is not cut off.
    EXPECT_GE(form.Label1->width(), form.Label1->sizeHint().width());
}

// A taken port is reported in Portuguese whatever the process locale: on Tessly's standard
// error, and in Dunmar's error box (whose trace reaches standard error); a SIGTERM while the box
// is on screen (before the main loop runs) ends Dunmar.
TEST(ServiceHost, PortInUseIsReportedAndExitsNonZero) {
    // Port 0 lets the system choose a free port. Keeping the server alive holds that port, so the
    // program's listen must fail.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    QTemporaryDir dir;
    writeDunmarIni(dir, QStringLiteral("[DataSnap]\nPort=%1\n").arg(taken.serverPort()));
    const QString error =
        QStringLiteral("Não foi possível escutar na porta %1: a porta já está em uso")
            .arg(taken.serverPort());
    // The same Portuguese message is expected under the C locale and under pt_BR.
    for (const char* locale : {"C", "pt_BR.UTF-8"}) {
        QProcess tessly;
        startProgram(tessly, "Tessly", dir, {}, {}, QString::fromLatin1(locale));
        ASSERT_TRUE(tessly.waitForFinished(20000)) << locale;
        EXPECT_NE(tessly.exitCode(), 0) << locale;
        // Decoded as UTF-8 whatever the locale, because the expected message has accented letters.
        const QString err = QString::fromUtf8(tessly.readAllStandardError());
        EXPECT_TRUE(err.contains(error)) << locale << ": " << err.toStdString();
    }
}

TEST(DesktopHost, PortErrorBoxIsTracedAndEndsOnSigterm) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    QTemporaryDir dir;
    writeDunmarIni(dir, QStringLiteral("[DataSnap]\nPort=%1\n").arg(taken.serverPort()));
    const QString error =
        QStringLiteral("Não foi possível escutar na porta %1: a porta já está em uso")
            .arg(taken.serverPort());
    for (const char* locale : {"C", "pt_BR.UTF-8"}) {
        QProcess dunmar;
        // Standard error is the read channel, so waitForReadyRead returns when the program writes
        // its trace.
        dunmar.setReadChannel(QProcess::StandardError);
        startProgram(dunmar, "Dunmar", dir, {}, {}, QString::fromLatin1(locale));
        // The trace: one whole line "Dunmar: <error>" (Qt may write its own lines first).
        QString err, trace;
        QDeadlineTimer deadline(20000);
        // The loop stops when the trace line is found, the deadline passes, or the program exits.
        while (trace.isEmpty() && !deadline.hasExpired() &&
               dunmar.state() != QProcess::NotRunning) {
            if (dunmar.waitForReadyRead(200))
                err += QString::fromUtf8(dunmar.readAllStandardError());
            // Only complete lines are checked: mid(0, count('\n')) drops the text after the last
            // newline. For example, "a\nDunm" splits into "a" and "Dunm", the count is 1, so only
            // "a" is checked.
            for (const QString& line : err.split('\n').mid(0, err.count('\n')))
                if (line.startsWith(QStringLiteral("Dunmar: ")))
                    trace = line;
        }
        EXPECT_EQ(trace, QStringLiteral("Dunmar: ") + error) << locale << ": " << err.toStdString();
        // Gives the box time to come up, so the SIGTERM arrives while the box is open.
        QThread::msleep(300); // the box comes up right after its trace
        dunmar.terminate();
        ASSERT_TRUE(dunmar.waitForFinished(15000)) << "Dunmar did not end on SIGTERM";
        // A normal exit with code 0 means the program handled SIGTERM and ended by itself. Death
        // by the signal would be a crash exit.
        EXPECT_EQ(dunmar.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(dunmar.exitCode(), 0);
    }
}

TEST(ServiceHost, PortOutsideTheTcpRangeIsRefused) {
    // Zero, a negative port and ports above 65535 are all refused. The server stays inactive, and
    // StartError is shown exactly once.
    for (const char* port : {"0", "-5", "65536", "99999"}) {
        ScopedProgramDir dir;
        dir.WriteFile(QStringLiteral("Dunmar.INI"), QByteArray("[DataSnap]\nPort=") + port);
        ShownErrors shown;
        TDMContainer container;
        EXPECT_FALSE(container.DSServer.Active()) << port;
        EXPECT_EQ(container.StartError, QStringLiteral("Porta inválida: ") + port);
        EXPECT_EQ(shown.messages, QStringList{container.StartError});
    }
}

// Without Dunmar.INI the desktop host serves on the default port while its error box is open;
// the box closes and the program ends on SIGTERM.
TEST(DesktopHost, MissingIniBoxIsShownWhileTheServerListens) {
    QTemporaryDir dir; // no Dunmar.INI
    QProcess dunmar;
    dunmar.setReadChannel(QProcess::StandardError);
    // With no INI, the program is expected to listen on port 211.
    startProgram(dunmar, "Dunmar", dir);
    QString err;
    QDeadlineTimer deadline(20000);
    while (!err.contains(QStringLiteral("Dunmar.INI não encontrado")) && !deadline.hasExpired() &&
           dunmar.state() != QProcess::NotRunning)
        if (dunmar.waitForReadyRead(200))
            err += QString::fromLocal8Bit(dunmar.readAllStandardError());
    ASSERT_TRUE(err.contains(QStringLiteral("Dunmar.INI não encontrado"))) << err.toStdString();
    // The box is up (its trace came first): a client's connect request gets its answer.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, 211);
    ASSERT_TRUE(client.waitForConnected(5000)) << "nothing listens on port 211";
    const QByteArray request =
        R"({"jsonrpc":"2.0","id":1,"method":"connect","params":{"DSLogin":"x","DSPassword":"y"}})";
    // Each message is framed by a 4-byte big-endian length, followed by the JSON text.
    char head[4];
    qToBigEndian<quint32>(quint32(request.size()), head);
    client.write(QByteArray(head, 4) + request);
    QByteArray answer;
    QDeadlineTimer replyDeadline(20000);
    // Waits only until at least the 4 header bytes arrive. The content of the answer is not
    // checked.
    while (answer.size() < 4 && !replyDeadline.hasExpired() && client.waitForReadyRead(200))
        answer += client.readAll();
    EXPECT_GE(answer.size(), 4) << "the server did not answer while the box was open";
    // The program is still running after answering, so the open box does not stop the server from
    // serving.
    EXPECT_EQ(dunmar.state(), QProcess::Running);
    dunmar.terminate();
    ASSERT_TRUE(dunmar.waitForFinished(15000));
    EXPECT_EQ(dunmar.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dunmar.exitCode(), 0);
}
