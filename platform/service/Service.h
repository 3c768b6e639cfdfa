#pragma once
// Service host for Linux: a service object with a name and display name, run in the
// foreground under a service manager (systemd), stopped cleanly by SIGTERM or SIGINT, and
// installed or uninstalled as a systemd unit when started with an install switch.
#include <QString>
#include <QStringList>

class QWidget;

class TService {
public:
    TService(const QString& name, const QString& displayName);
    virtual ~TService() = default;

    const QString& Name() const { return name_; }
    // Raises "'<value>' is not a valid component name" unless value is an identifier.
    void SetName(const QString& value);
    QString DisplayName;

private:
    QString name_;
};

enum class TServiceAction { Run, Install, Uninstall };

// "/install", "-install" or "--install" (and the same for uninstall), any case.
TServiceAction ServiceActionFromArguments(const QStringList& arguments);

class TServiceApplication {
public:
    // Folder of the unit files; VEXA_SYSTEMD_UNIT_DIR overrides /etc/systemd/system (tests).
    static QString UnitDirectory();
    static QString UnitFileName(const TService& service);

    // Writes the unit that runs executable in its own folder (with the VEXA_PROGRAM_DIR the
    // program was started with) atomically and reloads systemd when present; true when it replaced
    // an existing unit. Raises when the unit cannot be written. The unit runs the program with
    // the least privilege systemd offers: a user of its own, which reads only what any user may.
    static bool Install(const TService& service, const QString& executable);
    // Raises when no unit of the service's name exists.
    static void Uninstall(const TService& service);

    // Runs the event loop until SIGTERM or SIGINT; returns the exit code (0 on a signal, also
    // one that came during the start-up).
    static int Run();
};

// Whether a user without privileges can read the file: it is readable by others and every folder
// above it can be passed by others.
bool ReadableByAnyUser(const QString& path);

// Keeps SIGTERM and SIGINT from interrupting any thread: call first in main, before any thread
// exists (the application object and the Firebird client start threads of their own), so every
// thread inherits the blocked signals. The Firebird client's own handler, which would shut its
// connections down on a thread of its own while the program exits, then never runs; a signal
// waits for QuitOnTerminationSignals, whatever moment it comes.
void BlockTerminationSignals();
// Lets SIGTERM and SIGINT end the calling thread's process at once again, as by default: for a
// short command line action (installing a unit) that serves nothing.
void UnblockTerminationSignals();

// Makes SIGTERM and SIGINT end the program in order (call right after the application object
// exists): the signal is read on the main thread's event loop, requests termination
// (TerminateRequested()), ends any modal dialog or message box on screen and leaves the event
// loops, so main goes on to close its windows, modules and connections; a box asked for
// afterwards does not wait. The main loop may not have started yet, so each program's main
// checks TerminateRequested() before running it. Blocks the signals in the calling thread; only
// a program that called BlockTerminationSignals first has them blocked in every thread.
void QuitOnTerminationSignals();

// Shows a window program's main window and runs the main loop, unless termination was already
// requested (by a signal or the start-up), which the main loop would miss; then returns 0.
int ShowAndRun(QWidget& window);
