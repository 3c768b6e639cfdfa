// SIGTERM to the engine (Halvec) in the middle of its queue-filling step, clicked on its real
// window on a virtual X display: every stop is clean and every step it began ran to its end.
#include "Termination.h"
#include "ClientFixture.h"
#include "XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

TEST_F(HeadquartersTest, HalvecStopsCleanlyOnSigtermInTheMiddleOfAStep) {
    TXServer display; // on a display number of its own, ended with the test
    sync.RunScript(QStringLiteral(
        "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');"));
    auto corporate = corp.Connect();
    corporate->Execute(QStringLiteral("insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, "
                                      "A1_SYNC_HABILITADO) values (1, '127.0.0.1', 1, 'S')"));
    for (int i = 1; i <= 150; ++i)
        corporate->Execute(QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (?, ?)"),
                           TParams{{QString(), i}, {QString(), QStringLiteral("Cliente")}});

    TerminationRuns runs;
    runs.Program = QStringLiteral(VEXA_BIN_DIR "/engine/Halvec");
    runs.Environment = QProcessEnvironment::systemEnvironment();
    runs.Environment.insert(QStringLiteral("VEXA_PROGRAM_DIR"), dir.Path());
    runs.Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    runs.Environment.insert(QStringLiteral("DISPLAY"), display.Display());
    runs.AtOnce = 1; // one window on the display at a time, so the click reaches it
    runs.MaxDelayMs = 150;
    // Every step has all the rows to queue again.
    runs.BeforeEach = [&] {
        corporate->ExecuteDirect(QStringLiteral("update CLIENTE set VREG = 1"));
    };
    // The click is repeated every two seconds until the step has begun: on a loaded machine the
    // first one may reach the window before it takes input.
    qint64 clicked = 0;
    QElapsedTimer sinceClick;
    runs.Busy = [&](qint64 pid) {
        if (clicked == pid && AttachmentsOf(*corporate, pid) > 0)
            return true; // the step has begun
        if (clicked == pid && sinceClick.elapsed() < 2000)
            return false;
        const QString window = display.WaitForWindow(pid, QStringLiteral("Versão 1.1"), 0);
        if (window.isEmpty())
            return false;
        // "01 - Seleciona Dados" (26, 42, 173 x 27): the step that fills the queue.
        display.ClickDesigned(window, 649, 252, 112, 55);
        clicked = pid;
        sinceClick.start();
        return false;
    };
    const QList<int> statuses = runs.Run();
    EXPECT_EQ(statuses.count(0), runs.Runs) << StatusText(statuses);
    // The last step, stopped like the others, still queued every row.
    EXPECT_EQ(corporate->Execute(QStringLiteral("select count(*) from CLIENTE where VREG > 0"))
                  .Rows[0][0]
                  .ToInt(),
              0);
}
