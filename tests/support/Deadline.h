#pragma once
// Bounds on tests that wait on a server or a database. A step that has not ended within its
// limit fails the test with a message naming the test and the step, and ends the test's process
// at once: the step's thread cannot be taken back from a call that never returns, and a hang
// would otherwise last until CTest's time-out. Every test runs under a bound of its own
// (DefaultTestLimitSeconds, or VEXA_TEST_LIMIT_S); a step that must end sooner takes a
// TStepDeadline.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TStepDeadline {
public:
    TStepDeadline(std::string step, std::chrono::milliseconds limit);
    ~TStepDeadline(); // the step ended in time
    TStepDeadline(const TStepDeadline&) = delete;
    TStepDeadline& operator=(const TStepDeadline&) = delete;

private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

constexpr int DefaultTestLimitSeconds = 60;

// Puts every test of the binary under its bound; called once by the tests' main.
void InstallTestDeadlines();
