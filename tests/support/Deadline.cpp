/*
 * Bounds a step with a watcher thread. Unless the step's object is destroyed within the limit, the
 * watcher prints a failure naming the test and the step and ends the process with code 1. A gtest
 * listener keeps one such step around each whole test, from its start to its end.
 */
#include "Deadline.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {
std::string CurrentTest() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return t ? std::string(t->test_suite_name()) + '.' + t->name() : std::string("(no test)");
}

// The whole test's bound, armed when it starts and released when it ends.
class TTestLimit : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        const int seconds = qEnvironmentVariableIntValue("VEXA_TEST_LIMIT_S");
        // A missing, unreadable or non-positive VEXA_TEST_LIMIT_S gives DefaultTestLimitSeconds,
        // 60 s.
        current_ = std::make_unique<TStepDeadline>(
            "the test", std::chrono::seconds(seconds > 0 ? seconds : DefaultTestLimitSeconds));
    }
    void OnTestEnd(const ::testing::TestInfo&) override { current_.reset(); }

private:
    std::unique_ptr<TStepDeadline> current_;
};
} // namespace

TStepDeadline::TStepDeadline(std::string step, std::chrono::milliseconds limit) {
    watcher_ = std::thread([this, step = std::move(step), limit, test = CurrentTest()] {
        std::unique_lock l(lock_);
        // The predicate is checked before waiting, so a destructor that ran before the wait began
        // still releases the watcher at once.
        if (ended_.wait_for(l, limit, [this] { return done_; }))
            return;
        std::fprintf(stderr,
                     "\n[  FAILED  ] %s: %s did not end within %g s; the test's process ends "
                     "here\n",
                     test.c_str(), step.c_str(), double(limit.count()) / 1000);
        std::fflush(stderr);
        std::fflush(stdout);
        // _Exit skips destructors and atexit handlers, so no further cleanup runs once the limit
        // has passed.
        std::_Exit(1);
    });
}

TStepDeadline::~TStepDeadline() {
    {
        std::lock_guard g(lock_);
        done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
}

void InstallTestDeadlines() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TTestLimit);
}
