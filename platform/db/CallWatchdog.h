#pragma once
// Bounds calls that wait for a server. A call runs under a watch with its bound; when the bound
// passes before the call ends, the watchdog's own thread interrupts it: it asks for the
// interruption (on its thread, while the call surely still runs) and runs it on a helper thread,
// since an interruption may itself wait; when the call still runs a grace period later, it
// forces the call's end, which must not wait. The thread starts with the first bounded call and
// sleeps until the earliest deadline it knows: a call that ends before it costs no wake.
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class TCallWatchdog {
public:
    using Ms = std::chrono::milliseconds;
    // interruption: called when a bound passed; returns what interrupts the call (may be empty).
    // force: ends the call at once; called under the watchdog's lock, so it must not wait.
    TCallWatchdog(std::function<std::function<void()>()> interruption, std::function<void()> force,
                  Ms grace);
    ~TCallWatchdog(); // stops the thread; no call may be watched then
    TCallWatchdog(const TCallWatchdog&) = delete;
    TCallWatchdog& operator=(const TCallWatchdog&) = delete;

    class [[nodiscard]] TWatch {
    public:
        TWatch(TWatch&& other) noexcept : dog_(std::exchange(other.dog_, nullptr)) {}
        TWatch(const TWatch&) = delete;
        TWatch& operator=(const TWatch&) = delete;
        TWatch& operator=(TWatch&&) = delete;
        ~TWatch() { Disarm(); }
        // Ends the watch; true when the bound passed before (the call was interrupted).
        bool Disarm();

    private:
        friend class TCallWatchdog;
        explicit TWatch(TCallWatchdog* dog) : dog_(dog) {}
        TCallWatchdog* dog_;
    };

    // Watches the call that the caller makes now. A bound of zero or less, or a call made inside
    // a watched one, is not watched (the outer watch covers it). Without interrupt, a call still
    // running at its bound is forced to end at once.
    TWatch Watch(Ms bound, bool interrupt = true);
    // True once the bound of the watched call has passed.
    bool Expired() const { return expired_; }
    // Times the thread woke up so far; for tests.
    quint64 Wakes() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();

    std::function<std::function<void()>()> interruption_;
    std::function<void()> force_;
    Ms grace_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    quint64 watched_ = 0; // serial of the watched call; 0 when none
    quint64 lastSerial_ = 0;
    Clock::time_point deadline_;
    // Until when the thread sleeps (max: until told); a watch with an earlier deadline wakes it.
    Clock::time_point sleepsUntil_ = Clock::time_point::max();
    bool handling_ = false; // the thread handles an expired call and waits for its end
    quint64 wakes_ = 0;
    bool interrupt_ = true; // of the watched call
    std::atomic<bool> expired_{false};
    bool stop_ = false;
    std::thread thread_;
};
