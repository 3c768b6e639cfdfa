// Calls run on threads of their own: the caller waits at most the bound, a call that ends late
// is cleaned up on its thread, and no more than MaxAbandoned calls are left running at once.
#include "db/AbandonableCall.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <semaphore>
#include <stdexcept>

using namespace std::chrono_literals;
using AbandonableCall::TOutcome;

TEST(AbandonableCall, TheCallerWaitsAtMostTheBoundAndLateCallsAreCleanedUpAndBounded) {
    EXPECT_EQ(AbandonableCall::Run([] {}, [] {}, 1s), TOutcome::Ended);
    EXPECT_THROW(AbandonableCall::Run([] { throw std::runtime_error("falhou"); }, [] {}, 1s),
                 std::runtime_error);

    auto stalled = std::make_shared<std::counting_semaphore<>>(0);
    auto cleaned = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < AbandonableCall::MaxAbandoned; ++i) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(AbandonableCall::Run([stalled] { stalled->acquire(); }, [cleaned] { ++*cleaned; },
                                       100ms),
                  TOutcome::Abandoned);
        EXPECT_LT(t.elapsed(), 2000);
    }
    EXPECT_EQ(AbandonableCall::AbandonedNow(), AbandonableCall::MaxAbandoned);
    bool ran = false;
    EXPECT_EQ(AbandonableCall::Run([&ran] { ran = true; }, [] {}, 1s), TOutcome::NotStarted);
    EXPECT_FALSE(ran);

    stalled->release(AbandonableCall::MaxAbandoned);
    QElapsedTimer t;
    t.start();
    while (AbandonableCall::AbandonedNow() > 0 && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_EQ(AbandonableCall::AbandonedNow(), 0);
    EXPECT_EQ(*cleaned, AbandonableCall::MaxAbandoned);
    EXPECT_EQ(AbandonableCall::Run([] {}, [] {}, 1s), TOutcome::Ended);
}
