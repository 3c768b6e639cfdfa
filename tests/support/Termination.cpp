/*
 * Runs the program in groups of AtOnce processes. Each group is started, and each process is
 * polled with Busy until it reports busy, stops running or 20 s pass. Each then gets SIGTERM after
 * a random delay of 0 to MaxDelayMs ms, and the group is reaped into one status per run before the
 * next group starts. AttachmentsOf counts the monitoring rows for a remote process id, and
 * StatusText renders the statuses for a failure message.
 */
#include "Termination.h"
#include "FbTest.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <csignal>
#include <memory>
#include <vector>

QList<int> TerminationRuns::Run() const {
    QList<int> statuses;
    for (int done = 0; done < Runs; done += AtOnce) {
        if (BeforeEach)
            BeforeEach();
        std::vector<std::unique_ptr<QProcess>> group;
        // The last group may be smaller: with Runs 25 and AtOnce 10, the groups hold 10, 10 and 5
        // processes.
        for (int i = 0; i < std::min(AtOnce, Runs - done); ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(Environment);
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(Program, {});
            group.push_back(std::move(p));
        }
        for (auto& p : group) {
            // When the start fails, state() is not Running, so the Busy loop ends at once.
            p->waitForStarted(10000);
            QDeadlineTimer deadline(20000);
            while (p->state() == QProcess::Running && !Busy(p->processId()) &&
                   !deadline.hasExpired())
                QThread::msleep(5);
        }
        for (auto& p : group) {
            // bounded(MaxDelayMs + 1) yields 0 to MaxDelayMs inclusive. The sleeps run one after
            // another, so a later process in the group waits longer after becoming busy.
            QThread::msleep(QRandomGenerator::global()->bounded(MaxDelayMs + 1));
            if (p->state() == QProcess::Running)
                ::kill(pid_t(p->processId()), SIGTERM);
        }
        for (auto& p : group) {
            // A process that ended before its SIGTERM (it never started, or exited or crashed
            // on its own) is not one that failed to stop: waitForFinished is false for both.
            if (p->state() == QProcess::NotRunning) {
                // Checked in order: a failed start is -3, a normal exit with code 0 is -4, a
                // normal exit with any other code keeps that code, and a crash is -2.
                statuses << (p->error() == QProcess::FailedToStart ? -3
                             : p->exitStatus() == QProcess::NormalExit
                                 ? (p->exitCode() == 0 ? -4 : p->exitCode())
                                 : -2);
                continue;
            }
            // A process still running 30 s after SIGTERM is killed and counted as -1. The extra 5
            // s wait lets it end before its QProcess is destroyed.
            if (!p->waitForFinished(30000)) {
                p->kill();
                p->waitForFinished(5000);
                statuses << -1;
                continue;
            }
            // A process that dies from the signal itself reports CrashExit, so it counts as -2,
            // like a crash.
            statuses << (p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2);
        }
    }
    return statuses;
}

// Rows[0] relies on the count query returning exactly one row, which count(*) does.
int AttachmentsOf(TSQLConnection& db, qint64 pid) {
    return db
        .Execute(QStringLiteral("select count(*) from mon$attachments a where "
                                "a.mon$remote_pid = %1")
                     .arg(pid))
        .Rows[0][0]
        .ToInt();
}

// Every status is followed by a space, including the last: {0, -1} gives "0 -1 ".
std::string StatusText(const QList<int>& statuses) {
    std::string text;
    for (int s : statuses)
        text += std::to_string(s) + ' ';
    return text;
}
