#pragma once
// The fence of the record apply: a sender logs in with the number of its lease on the branch,
// and a record of a lower number than the highest that has begun to apply in this process is
// refused before any database work, so a sender that lost its lease (or whose record a link
// held back) never overwrites what a newer exchange wrote.
#include <QMap>
#include <QString>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

class TCercaConcessao {
public:
    // The lease number of a login's connect properties ("Concessao"): none when absent; raises
    // with a message for a value that is not a positive 64-bit integer in decimal digits.
    static std::optional<qint64> NumeroDoLogin(const QMap<QString, QString>& properties);

    // The session's lease number, kept until the session ends.
    void SetSessionLease(int sessionId, qint64 number);
    void CloseSession(int sessionId);
    std::optional<qint64> SessionLease(int sessionId) const;

    // An apply of one lease number from its check through its commit or rollback. While applies
    // of a number are under way, a higher number waits for them to end before it begins, so an
    // older commit never lands after a newer exchange began.
    class TVez {
    public:
        TVez() = default;
        TVez(TVez&& other) noexcept : fence_(std::exchange(other.fence_, nullptr)) {}
        TVez& operator=(TVez&&) = delete;
        TVez(const TVez&) = delete;
        ~TVez();

    private:
        friend class TCercaConcessao;
        explicit TVez(TCercaConcessao* fence) : fence_(fence) {}
        TCercaConcessao* fence_ = nullptr;
    };
    // Begins an apply of the given number; raises EDSLeaseLost when a higher number has begun
    // (or is waiting to begin) in this process.
    TVez Begin(qint64 number);

private:
    void end();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    qint64 highest_ = 0; // the highest number that has begun to apply
    qint64 waiting_ = 0; // the highest number waiting for older applies to end
    int applying_ = 0;   // applies under way, all of number highest_
    std::map<int, qint64> sessions_;
};
