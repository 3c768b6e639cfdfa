// SIGTERM to the monitor (Orlin) while its database connections are open and its start-up (the
// connections, the user control, the login dialog) is under way: every stop is clean.
#include "Termination.h"
#include "ClientFixture.h"

#include <gtest/gtest.h>

TEST_F(HeadquartersTest, OrlinStopsCleanlyOnSigtermWithItsConnectionsOpen) {
    auto watch = sync.Connect();
    TerminationRuns runs;
    runs.Program = QStringLiteral(VEXA_BIN_DIR "/monitor/Orlin");
    runs.Environment = QProcessEnvironment::systemEnvironment();
    runs.Environment.insert(QStringLiteral("VEXA_PROGRAM_DIR"), dir.Path());
    runs.Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    runs.Busy = [&](qint64 pid) { return AttachmentsOf(*watch, pid) > 0; };
    runs.MaxDelayMs = 300; // from the first connection to the login dialog on screen
    const QList<int> statuses = runs.Run();
    EXPECT_EQ(statuses.count(0), runs.Runs) << StatusText(statuses);
}
