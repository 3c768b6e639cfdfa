#pragma once
// A private X server (Xvfb) for tests with real windows: each test process starts its own on a
// display number the server picks itself, so tests run in parallel without sharing a display.
#include <QString>
#include <sys/types.h>

class TXServer {
public:
    TXServer();  // starts Xvfb and waits until it accepts clients; throws std::runtime_error
    ~TXServer(); // stops it
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    QString Display() const { return display_; } // ":N"

private:
    pid_t pid_ = -1;
    QString display_;
};
