#include "db/CallWatchdog.h"

TCallWatchdog::TCallWatchdog(std::function<std::function<void()>()> interruption,
                             std::function<void()> force, Ms grace)
    : interruption_(std::move(interruption)), force_(std::move(force)), grace_(grace) {}

TCallWatchdog::~TCallWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

TCallWatchdog::TWatch TCallWatchdog::Watch(Ms bound, bool interrupt) {
    if (bound <= Ms::zero())
        return TWatch(nullptr);
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (watched_ != 0)
            return TWatch(nullptr);
        watched_ = ++lastSerial_;
        deadline_ = Clock::now() + bound;
        interrupt_ = interrupt;
        expired_ = false;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        // A thread that sleeps until an earlier time finds this deadline when it wakes then.
        wake = deadline_ < sleepsUntil_;
    }
    if (wake)
        changed_.notify_all();
    return TWatch(this);
}

quint64 TCallWatchdog::Wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

bool TCallWatchdog::TWatch::Disarm() {
    TCallWatchdog* dog = std::exchange(dog_, nullptr);
    if (!dog)
        return false;
    bool expired;
    bool handling;
    {
        std::lock_guard lock(dog->mutex_);
        expired = dog->expired_;
        handling = dog->handling_;
        dog->watched_ = 0;
        dog->expired_ = false;
    }
    // Only a thread that handles this call's expiry waits for its end; a sleeping one wakes at
    // its time, finds no call or a later deadline, and sleeps on.
    if (handling)
        dog->changed_.notify_all();
    return expired;
}

void TCallWatchdog::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (watched_ == 0 || Clock::now() < deadline_) {
            sleepsUntil_ = watched_ == 0 ? Clock::time_point::max() : deadline_;
            if (sleepsUntil_ == Clock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, sleepsUntil_);
            ++wakes_;
            continue;
        }
        const quint64 call = watched_;
        expired_ = true;
        handling_ = true;
        std::thread interrupting;
        if (std::function<void()> interrupt = interrupt_ ? interruption_() : nullptr)
            interrupting = std::thread(std::move(interrupt));
        const auto ended = [&] { return watched_ != call || stop_; };
        if (!changed_.wait_for(lock, interrupting.joinable() ? grace_ : Ms::zero(), ended))
            force_(); // still running: the interruption did not get through
        lock.unlock();
        if (interrupting.joinable())
            interrupting.join(); // the forced end releases an interruption that waits
        lock.lock();
        changed_.wait(lock, ended);
        handling_ = false;
    }
}
