// The engine's real window on a private X display, under the C and the Brazilian locales:
// "02 - Envia Dados" waits on a branch that accepts and never answers, a click made on the
// button meanwhile does not run the step again, and the connection errors it records read in
// Portuguese.
#include "BranchServer.h"
#include "ClientFixture.h"
#include "XServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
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

// Halvec on the display, in the locale given, with the program folder; its window's id, empty
// when it showed none.
QString StartHalvec(QProcess& halvec, const TXServer& display, const QString& folder,
                    const char* locale) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LANG", "LANGUAGE"})
        env.insert(QString::fromLatin1(name), QString::fromLatin1(locale));
    env.insert(QStringLiteral("VEXA_PROGRAM_DIR"), folder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.Display());
    halvec.setProcessEnvironment(env);
    halvec.start(QStringLiteral(VEXA_BIN_DIR "/engine/Halvec"));
    if (!halvec.waitForStarted(10000))
        return {};
    return display.WaitForWindow(halvec.processId(), "Versão 1.1");
}

// "02 - Envia Dados" (26, 75, 173 x 27) clicked until the step reaches the silent branch (the
// first click may come before the window takes input); the connection it made.
std::unique_ptr<QTcpSocket> SendUntilHeld(const TXServer& display, const QString& window,
                                          QTcpServer& silent) {
    std::unique_ptr<QTcpSocket> held;
    for (int i = 0; i < 10 && !held; ++i) {
        display.ClickDesigned(window, 649, 252, 112, 88);
        if (silent.waitForNewConnection(3000))
            held.reset(silent.nextPendingConnection());
    }
    return held;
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
        const QString window = StartHalvec(halvec, display, dir.Path(), locale);
        ASSERT_FALSE(window.isEmpty()) << "Halvec showed no window";
        const std::unique_ptr<QTcpSocket> held = SendUntilHeld(display, window, silent);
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

namespace {
// What the display shows, grabbed by a program of its own on that display.
QImage Tela(const TXServer& display) {
    const QString file = QDir::temp().filePath(
        QStringLiteral("vexa-tela-%1.png").arg(QCoreApplication::applicationPid()));
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.Display());
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral(VEXA_BIN_DIR "/tests/vexa_grab"), {file});
    grab.waitForFinished(10000);
    QImage image(file);
    QFile::remove(file);
    return image;
}

QRect Geometria(const TXServer& display, const QString& window) {
    QRect r;
    const QString shell =
        display.XDoTool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString& line : shell.split('\n')) {
        const QString valor = line.section('=', 1);
        if (line.startsWith(QStringLiteral("X=")))
            r.moveLeft(valor.toInt());
        else if (line.startsWith(QStringLiteral("Y=")))
            r.moveTop(valor.toInt());
        else if (line.startsWith(QStringLiteral("WIDTH=")))
            r.setWidth(valor.toInt());
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            r.setHeight(valor.toInt());
    }
    return r;
}

// Part of a window laid out in a design of 649 x 252 pixels, scaled as the window was.
QImage Parte(const QImage& tela, const QRect& janela, const QRect& desenhada) {
    const auto x = [&](int v) { return v * janela.width() / 649; };
    const auto y = [&](int v) { return v * janela.height() / 252; };
    return tela.copy(janela.x() + x(desenhada.x()), janela.y() + y(desenhada.y()),
                     x(desenhada.width()), y(desenhada.height()));
}
} // namespace

// While "02 - Envia Dados" waits on a branch that never answers, Halvec paints: a window passed
// over it leaves it whole at once, its last line tells the step, the branch and the seconds
// waited and changes every second, and a click on "01 - Seleciona Dados" does nothing.
TEST_F(HeadquartersTest, HalvecPaintsAndShowsItsProgressWhileAStepWaits) {
    TXServer display;
    QTcpServer silent; // the kernel accepts its connections; nobody answers them
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    corp.Connect()->Execute(
        QStringLiteral("insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, A1_LINKUSER, "
                       "A1_ERROS, A1_SYNC_HABILITADO) values (3, '127.0.0.1', ?, 'MATRIZ', 0, "
                       "'S')"),
        TParams{{QString(), int(silent.serverPort())}});
    QProcess halvec;
    const QString window = StartHalvec(halvec, display, dir.Path(), "pt_BR.UTF-8");
    ASSERT_FALSE(window.isEmpty()) << "Halvec showed no window";
    const QRect janela = Geometria(display, window);
    const std::unique_ptr<QTcpSocket> held = SendUntilHeld(display, window, silent);
    ASSERT_TRUE(held) << "the step never reached the silent branch";
    display.ClickDesigned(window, 649, 252, 112, 55); // "01 - Seleciona Dados"
    QThread::msleep(500);
    const QRect botoes(26, 42, 173, 60), passo(26, 220, 614, 17);
    const QImage antes = Tela(display);

    // Another window over Halvec's, then gone.
    QProcess cobre;
    cobre.setProcessEnvironment(halvec.processEnvironment());
    cobre.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"),
                                             QStringLiteral("%1x%2+%3+%4")
                                                 .arg(janela.width())
                                                 .arg(janela.height())
                                                 .arg(janela.x())
                                                 .arg(janela.y()),
                                             QStringLiteral("cobrindo")});
    ASSERT_TRUE(cobre.waitForStarted(5000));
    ASSERT_FALSE(display.WaitForWindow(cobre.processId(), "xmessage").isEmpty());
    QThread::msleep(300);
    EXPECT_NE(Parte(Tela(display), janela, botoes), Parte(antes, janela, botoes))
        << "the other window did not cover Halvec's";
    cobre.kill();
    cobre.waitForFinished(5000);
    // Painted again within moments (the step still has seconds to wait).
    QImage descoberta;
    for (int i = 0; i < 6; ++i) {
        QThread::msleep(500);
        descoberta = Tela(display);
        if (Parte(descoberta, janela, botoes) == Parte(antes, janela, botoes))
            break;
    }
    QThread::msleep(1800);
    const QImage depois = Tela(display);
    QDir().mkpath(QStringLiteral(VEXA_BIN_DIR "/screenshots"));
    depois.copy(janela).save(QStringLiteral(VEXA_BIN_DIR "/screenshots/halvec-passo.png"));

    EXPECT_EQ(Parte(descoberta, janela, botoes), Parte(antes, janela, botoes))
        << "Halvec did not paint again when uncovered";
    EXPECT_NE(Parte(depois, janela, passo), Parte(descoberta, janela, passo))
        << "the progress line did not change in two seconds";

    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() &&
           sync.Connect()
                   ->Execute(QStringLiteral("select count(*) from CONEXAOERROS"))
                   .Rows[0][0]
                   .ToInt() == 0)
        QThread::msleep(100);
    QThread::msleep(1000);
    QFile log(dir.Path() + QStringLiteral("LOG.TXT"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString linhas = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(linhas.contains(QStringLiteral("Entrou no envia dados")));
    EXPECT_FALSE(linhas.contains(QStringLiteral("Entrou no Selecionar Dados")))
        << "the click on another step's button ran it";
    halvec.terminate();
    EXPECT_TRUE(halvec.waitForFinished(15000));
}
