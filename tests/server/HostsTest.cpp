#include "FbTest.h"
#include "ShownErrors.h"
#include "core/Application.h"
#include "desktop/uPrincipal.h"
#include "service/uPrincipal.h"
#include "uDMContainer.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ServiceHost, NameComesFromDunmarIni) {
    struct Case {
        const char* ini; // nullptr: no file
        QString name, displayName, error;
    };
    const Case cases[] = {
        {"[DataSnap]\nServiceName=SyncFilial01\n", "SyncFilial01", "SyncFilial01", ""},
        {"[DataSnap]\nPort=9000\n", "VEXASyncDunmar", "VEXASyncDunmar", ""},
        {"[datasnap]\nservicename=Filial 02\n", "VEXASyncDunmar", "Filial 02",
         "'Filial 02' is not a valid component name"},
        {"[DataSnap]\nServiceName=1Filial\n", "VEXASyncDunmar", "1Filial",
         "'1Filial' is not a valid component name"},
        {nullptr, "VEXASyncDunmar", "VEXASyncServiceFilial",
         "Arquivo de confirguração %1Dunmar.INI não encontrado"},
    };
    for (const Case& c : cases) {
        ScopedProgramDir dir;
        if (c.ini)
            dir.WriteFile(QStringLiteral("Dunmar.INI"), c.ini);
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

TEST(ServiceHost, InstallsAndUninstallsASystemdUnit) {
    QTemporaryDir units;
    qputenv("VEXA_SYSTEMD_UNIT_DIR", units.path().toUtf8());
    ScopedProgramDir dir;
    dir.WriteFile(QStringLiteral("Dunmar.INI"), "[DataSnap]\nServiceName=SyncFilial01\n");
    TVEXASyncDunmar service;
    EXPECT_EQ(ServiceActionFromArguments({"Tessly", "/install"}), TServiceAction::Install);
    EXPECT_EQ(ServiceActionFromArguments({"Tessly", "--UNINSTALL"}), TServiceAction::Uninstall);
    EXPECT_EQ(ServiceActionFromArguments({"Tessly"}), TServiceAction::Run);
    TServiceApplication::Install(service, QStringLiteral("/opt/vexa/Tessly"));
    QFile unit(units.filePath(QStringLiteral("SyncFilial01.service")));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Description=SyncFilial01\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ExecStart=/opt/vexa/Tessly\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("WorkingDirectory=/opt/vexa\n")));
    unit.close();
    TServiceApplication::Uninstall(service);
    EXPECT_FALSE(unit.exists());
    qunsetenv("VEXA_SYSTEMD_UNIT_DIR");
}

TEST(DesktopHost, WindowCaptionAndLabel) {
    TForm1 form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Servidor Filial - Versão 001 - 09.11.2023"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Servidor Filial"));
    EXPECT_EQ(form.Label1->pos(), QPoint(45, 35));
    EXPECT_EQ(form.size(), QSize(567, 152));
}

TEST(ServiceHost, PortInUseIsReportedAndExitsNonZero) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("Dunmar.INI")));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[DataSnap]\nPort=%1\n").arg(taken.serverPort()).toUtf8());
    ini.close();
    QProcess tessly;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXA_PROGRAM_DIR"), dir.path());
    tessly.setProcessEnvironment(env);
    tessly.start(QStringLiteral(VEXA_BUILD_DIR "/server/Tessly"), {});
    ASSERT_TRUE(tessly.waitForFinished(20000));
    EXPECT_NE(tessly.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(tessly.readAllStandardError())
                    .contains(QString::number(taken.serverPort())));
}

TEST(ServiceHost, PortOutsideTheTcpRangeIsRefused) {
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
