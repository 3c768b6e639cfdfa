// The watchdog on its own, with stand-ins for a call, its interruption and its forced end.
#include "db/CallWatchdog.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <semaphore>

using namespace std::chrono_literals;

namespace {
// A call that waits until it is ended (a stand-in for a socket read), and an interruption that
// may itself wait until the forced end (a cancel stuck behind the blocked call).
struct Chamada {
    std::binary_semaphore fim{0};
    std::atomic<int> interrupcoes{0}, forcados{0};
    bool interrupcaoEncerra = true;
    std::binary_semaphore interrupcaoLiberada{0};

    TCallWatchdog watchdog{[this]() -> std::function<void()> {
                               return [this] {
                                   ++interrupcoes;
                                   if (interrupcaoEncerra)
                                       fim.release();
                                   else
                                       interrupcaoLiberada.acquire(); // until the forced end
                               };
                           },
                           [this] {
                               ++forcados;
                               interrupcaoLiberada.release();
                               fim.release();
                           },
                           2s};
};
} // namespace

TEST(CallWatchdog, ACallPastItsBoundIsInterruptedOrForcedAndOneWithinItIsLeftAlone) {
    for (const bool encerra : {true, false}) {
        SCOPED_TRACE(encerra ? "the interruption ends the call" : "the interruption waits");
        Chamada c;
        c.interrupcaoEncerra = encerra;
        QElapsedTimer t;
        t.start();
        auto watch = c.watchdog.Watch(200ms);
        c.fim.acquire();
        EXPECT_TRUE(c.watchdog.Expired());
        EXPECT_TRUE(watch.Disarm());
        EXPECT_GE(t.elapsed(), 200);
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(c.interrupcoes, 1);
        EXPECT_EQ(c.forcados, encerra ? 0 : 1);

        // The next call, within its bound: nothing is done to it.
        auto next = c.watchdog.Watch(200ms);
        EXPECT_FALSE(next.Disarm());
        EXPECT_FALSE(c.watchdog.Expired());
    }

    Chamada c;
    c.watchdog.Watch(0ms).Disarm(); // no bound: not watched
    {
        auto outer = c.watchdog.Watch(10s);
        auto inner = c.watchdog.Watch(100ms); // covered by the outer watch
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(inner.Disarm());
        EXPECT_FALSE(outer.Disarm());
    }
    // Without interruption, a call past its bound is forced to end at once.
    auto forced = c.watchdog.Watch(100ms, false);
    c.fim.acquire();
    EXPECT_TRUE(forced.Disarm());
    EXPECT_EQ(c.interrupcoes, 0);
    EXPECT_EQ(c.forcados, 1);
}

// Calls that end before the earliest deadline leave the thread asleep; a call with an earlier
// deadline than the one it sleeps until still wakes it in time.
TEST(CallWatchdog, CallsThatEndInTimeDoNotWakeTheThread) {
    Chamada c;
    c.watchdog.Watch(30s).Disarm(); // starts the thread
    std::this_thread::sleep_for(100ms);
    const quint64 antes = c.watchdog.Wakes();
    for (int i = 0; i < 1000; ++i)
        c.watchdog.Watch(30s).Disarm();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(c.watchdog.Wakes() - antes, 2u);

    QElapsedTimer t;
    t.start();
    auto curta = c.watchdog.Watch(200ms);
    c.fim.acquire();
    EXPECT_TRUE(curta.Disarm());
    EXPECT_LT(t.elapsed(), 5000);
}
