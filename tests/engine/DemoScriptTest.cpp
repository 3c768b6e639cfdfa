// scripts/demo run again while a program still holds one of the demo's databases or a branch's
// port (a Dunmar window serving a branch whose Tessly was stopped): it stops nothing, names the
// file or the port and the program and asks to close the windows; the branch servers of the
// first run go on serving.
#include "BranchServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {
QString Comando(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

qint64 Pid(const QString& pidFile) {
    QFile f(pidFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().toLongLong() : 0;
}
} // namespace

TEST(DemoScript, RunAgainWhileADatabaseOrAPortIsHeldStopsNothingAndNamesIt) {
    const QString dados = QStringLiteral("/var/tmp/vexasync/data/demo-teste-%1-%2")
                              .arg(QCoreApplication::applicationPid())
                              .arg(QRandomGenerator::global()->generate());
    const QString demo = dados + QStringLiteral("/demo");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY")); // no engine window at the end
    env.insert(QStringLiteral("FB_DATA_DIR"), dados);
    const int porta2 = BranchServerProcess::FreePort();
    env.insert(QStringLiteral("DEMO_PORT1"), QString::number(BranchServerProcess::FreePort()));
    env.insert(QStringLiteral("DEMO_PORT2"), QString::number(porta2));
    const auto rodar = [&](QString* erros) {
        QProcess script;
        script.setProcessEnvironment(env);
        script.start(QStringLiteral(VEXA_SQL_DIR "/../scripts/demo"), {});
        if (!script.waitForFinished(240000))
            script.kill();
        *erros = QString::fromUtf8(script.readAllStandardError());
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    };
    qint64 servidores[2] = {0, 0};
    QProcess isql;
    struct TLimpar {
        qint64* servidores;
        QProcess& isql;
        QString dados;
        ~TLimpar() {
            isql.kill();
            isql.waitForFinished(5000);
            for (int i = 0; i < 2; ++i)
                if (servidores[i] > 0 && Comando(servidores[i]) == QStringLiteral("Tessly"))
                    ::kill(pid_t(servidores[i]), SIGTERM);
            QThread::msleep(1000);
            QDir(dados).removeRecursively();
        }
    } limpar{servidores, isql, dados};

    QString erros;
    ASSERT_EQ(rodar(&erros), 0) << erros.toStdString();
    for (int i = 0; i < 2; ++i) {
        servidores[i] = Pid(demo + QStringLiteral("/filial%1/tessly.pid").arg(i + 1));
        ASSERT_EQ(Comando(servidores[i]), QStringLiteral("Tessly"));
    }

    // A program attached to the sync database (isql waiting for its input).
    QFile senha(QStringLiteral("/var/tmp/vexasync/sysdba.password"));
    ASSERT_TRUE(senha.open(QIODevice::ReadOnly));
    isql.start(QStringLiteral("isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                QStringLiteral("-password"), QString::fromUtf8(senha.readAll()).trimmed(),
                QStringLiteral("localhost:") + demo + QStringLiteral("/VEXASync.FDB")});
    ASSERT_TRUE(isql.waitForStarted(5000));
    isql.write("select 1 from rdb$database;\n");
    ASSERT_TRUE(isql.waitForReadyRead(15000)) << "isql did not attach";

    EXPECT_EQ(rodar(&erros), 1);
    EXPECT_TRUE(erros.contains(
        demo + QStringLiteral("/VEXASync.FDB: isql-fb (pid %1)").arg(isql.processId())))
        << erros.toStdString();
    EXPECT_TRUE(erros.contains(QStringLiteral("feche essas janelas"))) << erros.toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Comando(servidores[i]), QStringLiteral("Tessly")) << "a branch server stopped";
        EXPECT_EQ(Pid(demo + QStringLiteral("/filial%1/tessly.pid").arg(i + 1)), servidores[i]);
    }

    // Filial 2's server stopped and its port served by another program (this test, as a Dunmar
    // window would), no database held.
    isql.kill();
    isql.waitForFinished(5000);
    ::kill(pid_t(servidores[1]), SIGTERM);
    for (int i = 0; i < 100 && !Comando(servidores[1]).isEmpty(); ++i)
        QThread::msleep(100);
    QTcpServer outro;
    ASSERT_TRUE(outro.listen(QHostAddress::Any, quint16(porta2)));
    EXPECT_EQ(rodar(&erros), 1);
    EXPECT_TRUE(erros.contains(QStringLiteral("porta %1 (filial 2): %2 (pid %3)")
                                   .arg(porta2)
                                   .arg(Comando(QCoreApplication::applicationPid()))
                                   .arg(QCoreApplication::applicationPid())))
        << erros.toStdString();
    EXPECT_TRUE(erros.contains(QStringLiteral("nada foi parado"))) << erros.toStdString();
    EXPECT_EQ(Comando(servidores[0]), QStringLiteral("Tessly")) << "filial 1's server stopped";
    EXPECT_EQ(Pid(demo + QStringLiteral("/filial1/tessly.pid")), servidores[0]);
}
