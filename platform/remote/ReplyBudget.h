#pragma once
// Memory shared by the replies of every session of a server: a reply holds its bytes from before
// its text is written until the client has taken it, so replies together stay under one bound
// however many sessions send large ones at once.
#include <QtGlobal>
#include <condition_variable>
#include <mutex>
#include <optional>

class ReplyBudget {
public:
    // Bytes a reply holds; given back when it ends.
    class Hold {
    public:
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        ~Hold();
        qint64 Bytes() const { return bytes_; }
        void Shrink(qint64 bytes); // from now on holds only bytes (no more than it held)
        void Absorb(Hold&& other); // holds other's bytes too

    private:
        friend class ReplyBudget;
        Hold(ReplyBudget* budget, qint64 bytes) : budget_(budget), bytes_(bytes) {}
        ReplyBudget* budget_;
        qint64 bytes_;
    };

    // Takes bytes once what the other replies hold leaves room for them under limit, waiting at
    // most waitMs; nothing when no room came. A reply alone always has room (a message has its
    // own bound).
    std::optional<Hold> Take(qint64 bytes, qint64 limit, int waitMs);

private:
    void release(qint64 bytes);

    std::mutex mutex_;
    std::condition_variable freed_;
    qint64 held_ = 0;
};
