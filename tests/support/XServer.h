#pragma once
// A private X server (Xvfb) for tests with real windows: each test process starts its own on a
// display number the server picks itself, so tests run in parallel without sharing a display.
#include <QString>
#include <QStringList>
#include <sys/types.h>

class TXServer {
public:
    TXServer();  // starts Xvfb and waits until it accepts clients; throws std::runtime_error
    ~TXServer(); // stops it
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    QString Display() const { return display_; } // ":N"

    // Runs xdotool on this display (at most 5 s) and returns its trimmed output.
    QString XDoTool(const QStringList& arguments) const;
    // The first window of process pid whose title holds name, waited for up to timeoutMs;
    // empty when none showed.
    QString WaitForWindow(qint64 pid, const QString& name, int timeoutMs = 20000) const;
    // Clicks a window laid out at designed pixel positions: the point (x, y) of a design of
    // designedWidth by designedHeight, scaled as the window was to its font.
    void ClickDesigned(const QString& window, int designedWidth, int designedHeight, int x,
                       int y) const;

private:
    pid_t pid_ = -1;
    QString display_;
};
