#pragma once
// A long step of a window (a database pass, a remote call) runs on a thread of its own, so the
// window keeps painting and shows how far the step got, while the operator's clicks and keys
// are dropped: one step at a time, none started inside another. The step's thread is the only
// one that uses the modules it works on until it ends; the window's thread reads only its
// TStepProgress. Boxes the step shows are shown by the window's thread (MessageBox).
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <functional>

class QLabel;

// What a running step does now, written by the step's thread and read by the window's.
class TStepProgress {
public:
    TStepProgress() { since_.start(); }

    // What the step does now; the count of seconds waited starts again.
    void Report(const QString& doing);
    QString Doing() const;
    // Whole seconds since the last report (or since the step began).
    int SecondsWaited() const;
    // "<doing>; aguardando há N s", or "aguardando há N s" before any report.
    QString Text() const;

private:
    mutable QMutex mutex_;
    QString doing_;
    QElapsedTimer since_;
};

// Runs work on a thread of its own and returns when it has ended, raising its error here.
// Meanwhile the calling (window) thread shows the wait cursor, repaints its windows, calls show
// at once and then at least every quarter of a second, and drops every click and key except
// those for a box on screen; the input left when the step ends is dropped too. Called during
// another step (from an event that step let through) it does nothing. Without a window
// application (a test, a command line) work runs on the calling thread.
void RunStep(const std::function<void()>& work, const std::function<void()>& show = {});

// RunStep with the step's progress in label, "<step>: <progress text>", cleared when it ends.
void RunStep(QLabel* label, const QString& step, const std::function<void(TStepProgress&)>& work);

// Whether a step of RunStep is under way (window thread only).
bool StepRunning();
