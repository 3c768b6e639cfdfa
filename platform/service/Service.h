#pragma once
// Service host for Linux: a service object with a name and display name, run in the
// foreground under a service manager (systemd), stopped cleanly by SIGTERM or SIGINT, and
// installed or uninstalled as a systemd unit when started with an install switch.
#include <QString>
#include <QStringList>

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

    // Writes the unit that runs executable in its own folder; reloads systemd when present.
    static void Install(const TService& service, const QString& executable);
    static void Uninstall(const TService& service);

    // Runs the event loop until SIGTERM or SIGINT; returns the exit code (0 on a signal).
    static int Run();
};

// Makes SIGTERM and SIGINT end the application's event loop (call after the application object
// exists); the program then shuts down as when its window closes.
void QuitOnTerminationSignals();
