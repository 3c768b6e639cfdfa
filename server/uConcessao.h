#pragma once
// The fence of the record apply: a sender logs in with the number of its lease on the branch,
// and the login raises the fence to that number once the applies of lower numbers under way
// have ended. From then on a record (or a login) of a lower number is refused before any
// database work, so a sender that lost its lease (or whose record a link held back) never
// overwrites what a newer exchange wrote, even before that exchange has applied anything.
#include <QMap>
#include <QString>
#include <chrono>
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

    // How long a login waits for older applies to end before it is refused as busy: well inside
    // the senders' login bound.
    static constexpr std::chrono::milliseconds EsperaPadrao{4000};

    // The login of a number: raises EDSConcessaoPerdida when a higher number is in force (or
    // is being raised); otherwise waits for the applies of lower numbers under way to end and
    // raises the fence to Number. Raises EDSFilialOcupada when they do not end within Espera;
    // the fence is then already closed to lower numbers.
    void Entrar(qint64 number, std::chrono::milliseconds espera = EsperaPadrao);

    // The session's lease number, kept until the session ends.
    void SetSessionLease(int sessionId, qint64 number);
    void CloseSession(int sessionId);
    std::optional<qint64> SessionLease(int sessionId) const;

    // An apply of one lease number from its check through its commit or rollback. While applies
    // of a number are under way, a higher number (its login, or an apply of a session that
    // logged in before) waits for them to end before it begins, so an older commit never lands
    // after a newer exchange began.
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
    // Begins an apply of the given number; raises EDSConcessaoPerdida when a higher number is
    // in force (or is waiting to be) in this process.
    TVez Begin(qint64 number);

private:
    // Waits, with the lock held by g, for the applies of numbers below number to end (at most
    // espera), then raises the fence to it; false when they did not end in time.
    bool subir(std::unique_lock<std::mutex>& g, qint64 number, std::chrono::milliseconds espera);
    [[noreturn]] void recusar(qint64 number) const;
    void end();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    qint64 highest_ = 0; // the fence: the highest number logged in or begun to apply
    qint64 waiting_ = 0; // the highest number waiting for older applies to end
    int applying_ = 0;   // applies under way, all of number highest_
    std::map<int, qint64> sessions_;
};
