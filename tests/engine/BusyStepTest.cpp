// The engine's real window on a private X display, under the C and the Brazilian locales:
// "02 - Envia Dados" waits on a branch that accepts and never answers, a click made on the
// button meanwhile does not run the step again, and the connection errors it records read in
// Portuguese.
#include "BranchServer.h"
#include "ClientFixture.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

namespace {
QString ConexaoErro(const TestDatabase& sync, int filial) {
    TSQLResult r = sync.Connect()->Execute(
        QStringLiteral("select CONERRO_MSG from CONEXAOERROS where FILCOD = ?"),
        TParams{{QString(), filial}});
    return r.Rows.isEmpty() ? QString() : QString::fromUtf8(r.Rows[0][0].ToBytes());
}
} // namespace

TEST_F(HeadquartersTest, HalvecDropsAClickMadeWhileASendRunsAndRecordsItsErrorsInPortuguese) {
    TXServer display;
    QTcpServer silent; // the kernel accepts its connections; nobody answers them
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const int closed = BranchServerProcess::FreePort();
    auto corporate = corp.Connect();
    const QString filial = QStringLiteral(
        "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, A1_LINKUSER, A1_ERROS, "
        "A1_SYNC_HABILITADO) values (?, '127.0.0.1', ?, 'MATRIZ', 0, 'S')");
    corporate->Execute(filial, TParams{{QString(), 1}, {QString(), closed}});
    corporate->Execute(filial, TParams{{QString(), 2}, {QString(), int(silent.serverPort())}});
    auto connections = [&] {
        return sync.Connect()
            ->Execute(QStringLiteral("select count(*) from CONEXAOERROS"))
            .Rows[0][0]
            .ToInt();
    };

    for (const char* locale : {"C", "pt_BR.UTF-8"}) {
        SCOPED_TRACE(locale);
        corporate->ExecuteDirect(QStringLiteral("update CADFILIAL set A1_ERROS = 0"));
        sync.Connect()->ExecuteDirect(QStringLiteral("delete from CONEXAOERROS"));
        QFile::remove(dir.Path() + QStringLiteral("LOG.TXT"));

        QProcess halvec;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LANG", "LANGUAGE"})
            env.insert(QString::fromLatin1(name), QString::fromLatin1(locale));
        env.insert(QStringLiteral("VEXA_PROGRAM_DIR"), dir.Path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.Display());
        halvec.setProcessEnvironment(env);
        halvec.start(QStringLiteral(VEXA_BIN_DIR "/engine/Halvec"));
        ASSERT_TRUE(halvec.waitForStarted(10000));
        const QString window = display.WaitForWindow(halvec.processId(), "Versão 1.1");
        ASSERT_FALSE(window.isEmpty()) << "Halvec showed no window";

        // "02 - Envia Dados" (26, 75, 173 x 27): clicked until the step reaches the silent
        // branch (the first click may come before the window takes input).
        std::unique_ptr<QTcpSocket> held;
        for (int i = 0; i < 10 && !held; ++i) {
            display.ClickDesigned(window, 649, 252, 112, 88);
            if (silent.waitForNewConnection(3000))
                held.reset(silent.nextPendingConnection());
        }
        ASSERT_TRUE(held) << "the step never reached the silent branch";
        // The impatient second click, while the step waits for the login's answer.
        display.ClickDesigned(window, 649, 252, 112, 88);

        QDeadlineTimer deadline(30000);
        while (connections() < 2 && !deadline.hasExpired())
            QThread::msleep(100);
        ASSERT_EQ(connections(), 2) << "the step did not end";
        // A second run would reach the silent branch again at once.
        EXPECT_FALSE(silent.waitForNewConnection(3000)) << "the click made meanwhile ran again";
        EXPECT_EQ(connections(), 2);
        QFile log(dir.Path() + QStringLiteral("LOG.TXT"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("Entrou no envia dados")),
                  1);

        EXPECT_EQ(ConexaoErro(sync, 1),
                  QStringLiteral("ERRO: Não foi possível conectar ao servidor em 127.0.0.1:%1: "
                                 "conexão recusada")
                      .arg(closed));
        const QString silencio = ConexaoErro(sync, 2);
        EXPECT_EQ(silencio,
                  QStringLiteral("ERRO: Não foi possível conectar ao servidor em 127.0.0.1:%1: o "
                                 "servidor não respondeu ao login em 10 s")
                      .arg(silent.serverPort()));

        halvec.terminate();
        EXPECT_TRUE(halvec.waitForFinished(15000));
    }
}
