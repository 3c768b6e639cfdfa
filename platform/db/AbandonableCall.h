#pragma once
// Runs a call that cannot be cancelled (a Firebird attach: after the server's first reply the
// client waits for the rest without limit, and there is no attachment yet to cancel) on a
// thread of its own, so that its caller waits at most a bound. A call still running then is
// abandoned: its thread goes on until the call ends (the caller may cut what it waits for) and
// then runs the call's clean-up. At most MaxAbandoned calls of the process run abandoned at once;
// while that many do, a new call is not started, so calls that never end cost a bounded number
// of threads and sockets.
#include <chrono>
#include <functional>

namespace AbandonableCall {

constexpr int MaxAbandoned = 4;

enum class TOutcome { Ended, Abandoned, NotStarted };

// Runs call on a thread of its own and waits at most bound for it. Ended: call ended in time;
// its exception, if any, is raised here. Abandoned: the bound passed; cleanup runs on the
// call's thread once call has ended (not when call raised). NotStarted: MaxAbandoned calls run
// abandoned already. call and cleanup must own what they use: the caller may be gone by then.
TOutcome Run(std::function<void()> call, std::function<void()> cleanup,
             std::chrono::milliseconds bound);

int AbandonedNow(); // calls abandoned and still running; for tests

} // namespace AbandonableCall
