/*
 * Runs a call on a detached thread that shares a Pending record with its caller through a
 * shared_ptr, so the record lives until the later of the two leaves. The caller waits up to the
 * bound for done. If the call has not finished by then, the caller marks it abandoned and counts
 * it. The thread, when the call ends, sees that mark, runs cleanup unless the call raised, and
 * uncounts it.
 */
#include "db/AbandonableCall.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace AbandonableCall {

namespace {

std::atomic<int> abandonedNow{0};

// Shared by the call's thread and its caller, which may leave first.
struct Pending {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;
};

} // namespace

TOutcome Run(std::function<void()> call, std::function<void()> cleanup,
             std::chrono::milliseconds bound) {
    if (abandonedNow.load() >= MaxAbandoned)
        return TOutcome::NotStarted;
    auto pending = std::make_shared<Pending>();
    std::thread([pending, call = std::move(call), cleanup = std::move(cleanup)] {
        std::exception_ptr error;
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        bool abandoned;
        {
            // The caller sets abandoned under this same lock, so exactly one side wins: either the
            // caller sees done and returns Ended, or the thread sees abandoned.
            std::lock_guard g(pending->lock);
            pending->done = true;
            pending->error = error;
            abandoned = pending->abandoned;
        }
        pending->ended.notify_all();
        if (!abandoned)
            return;
        if (!error)
            cleanup();
        --abandonedNow;
    }).detach();

    std::unique_lock l(pending->lock);
    if (!pending->ended.wait_for(l, bound, [&] { return pending->done; })) {
        pending->abandoned = true;
        ++abandonedNow;
        return TOutcome::Abandoned;
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
    return TOutcome::Ended;
}

int AbandonedNow() {
    return abandonedNow.load();
}

} // namespace AbandonableCall
