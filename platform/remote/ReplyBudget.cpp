/*
 * Tracks in held_ the bytes that all live Holds have taken. Take waits on freed_ until there is
 * room, and a Hold gives bytes back through release when it shrinks or is destroyed, which wakes
 * every waiter.
 */
#include "remote/ReplyBudget.h"

#include <chrono>
#include <utility>

ReplyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ReplyBudget::Hold::~Hold() {
    if (budget_)
        budget_->release(bytes_);
}

void ReplyBudget::Hold::Shrink(qint64 bytes) {
    if (!budget_ || bytes >= bytes_)
        return;
    budget_->release(bytes_ - bytes);
    bytes_ = bytes;
}

void ReplyBudget::Hold::Absorb(Hold&& other) {
    bytes_ += std::exchange(other.bytes_, 0);
    // Clearing other's budget stops its destructor from releasing, so the moved bytes are given
    // back once, by this Hold.
    other.budget_ = nullptr;
}

std::optional<ReplyBudget::Hold> ReplyBudget::Take(qint64 bytes, qint64 limit, int waitMs) {
    std::unique_lock lock(mutex_);
    // With limit 100 and 70 held, a take of 40 waits until held_ falls to 60. An empty budget
    // admits any size.
    const bool room = freed_.wait_for(lock, std::chrono::milliseconds(qMax(waitMs, 0)),
                                      [&] { return held_ == 0 || held_ + bytes <= limit; });
    if (!room)
        return std::nullopt;
    held_ += bytes;
    return Hold(this, bytes);
}

void ReplyBudget::release(qint64 bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    freed_.notify_all();
}
