#pragma once
// SIGTERM to real program processes, many times over: each run starts the program, waits until
// it is busy (with database connections open), sends SIGTERM and collects the exit status.
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <string>

class TSQLConnection;

struct TerminationRuns {
    QString Program;                 // path of the executable
    QProcessEnvironment Environment; // of every run
    int Runs = 50;
    int AtOnce = 10; // runs started side by side
    // Run in a started process (by its id) until it returns true: the run is busy enough to be
    // stopped; may also act on it (a click). Waits at most 20 s.
    std::function<bool(qint64 pid)> Busy;
    int MaxDelayMs = 20;              // random wait between busy and SIGTERM
    std::function<void()> BeforeEach; // before each group of runs starts, when given

    // The exit status of every run: 0 for a clean stop, -1 for no exit in 30 s, -2 for a crash,
    // -3 for a program that did not start, -4 for one that ended cleanly before its SIGTERM.
    QList<int> Run() const;
};

// Attachments that the process pid holds on db.
int AttachmentsOf(TSQLConnection& db, qint64 pid);

// "0 0 -1 ..." for a failure message.
std::string StatusText(const QList<int>& statuses);
