/*
 * Parses a login's lease number, keeps each session's number, and runs the fence that orders
 * applies by number, all under one mutex. Entrar and Begin both go through subir, which refuses a
 * number below highest_ or waiting_ and, for a higher number, records it in waiting_ and waits on
 * ended_ until no apply is under way. Begin then counts one apply in applying_, and the TVez it
 * returns calls end when destroyed, which wakes the waiters once the count reaches zero.
 */
#include "uConcessao.h"
#include "core/Exception.h"
#include "remote/DSWire.h"

#include <algorithm>

std::optional<qint64> TCercaConcessao::NumeroDoLogin(const QMap<QString, QString>& properties) {
    const auto it = properties.constFind(QStringLiteral("Concessao"));
    if (it == properties.cend())
        return std::nullopt;
    const QString& text = *it;
    // Only decimal digits pass, so a sign or blank (for example "+5" or " 5") is refused;
    // toLongLong still fails for more digits than a qint64 holds.
    bool ok = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // The text "0" parses but is refused by number <= 0.
    const qint64 number = ok ? text.toLongLong(&ok) : 0;
    if (!ok || number <= 0)
        throw Exception(QStringLiteral("Número de concessão inválido no login: \"%1\" (esperado "
                                       "um inteiro positivo)")
                            .arg(text.left(40)));
    return number;
}

void TCercaConcessao::SetSessionLease(int sessionId, qint64 number) {
    std::lock_guard g(mutex_);
    sessions_[sessionId] = number;
}

void TCercaConcessao::CloseSession(int sessionId) {
    std::lock_guard g(mutex_);
    sessions_.erase(sessionId);
}

std::optional<qint64> TCercaConcessao::SessionLease(int sessionId) const {
    std::lock_guard g(mutex_);
    const auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? std::nullopt : std::optional<qint64>(it->second);
}

void TCercaConcessao::recusar(qint64 number) const {
    const qint64 emVigor = std::max(highest_, waiting_);
    throw EDSConcessaoPerdida(QStringLiteral("Envio substituído por outro mais recente (concessão "
                                             "%1, em vigor %2): registro não gravado")
                                  .arg(number)
                                  .arg(emVigor),
                              emVigor);
}

bool TCercaConcessao::subir(std::unique_lock<std::mutex>& g, qint64 number,
                            std::chrono::milliseconds espera) {
    // A number equal to highest_ passes without waiting, so applies of the same number run side by
    // side.
    if (number < std::max(highest_, waiting_))
        recusar(number);
    if (number > highest_) {
        // Older applies still under way end first (commit or roll back); then this number
        // is in force, unless a still higher one came meanwhile.
        waiting_ = std::max(waiting_, number);
        // The wait also ends when another waiter already raised highest_ to this number or above.
        const auto fim = [&] { return applying_ == 0 || highest_ >= number; };
        if (espera.count() < 0)
            ended_.wait(g, fim);
        else if (!ended_.wait_for(g, espera, fim))
            return false;
        highest_ = std::max(highest_, number);
        // Example: 5 and 7 both wait; if 7 takes the lock first, highest_ becomes 7 and 5 is then
        // refused here.
        if (number < highest_)
            recusar(number);
    }
    return true;
}

void TCercaConcessao::Entrar(qint64 number, std::chrono::milliseconds espera) {
    std::unique_lock g(mutex_);
    if (!subir(g, number, espera))
        throw EDSFilialOcupada(
            QStringLiteral("Filial ocupada: gravações de um envio anterior não terminaram em %1 s; "
                           "tente novamente em instantes")
                .arg(espera.count() / 1000.0));
}

TCercaConcessao::TVez TCercaConcessao::Begin(qint64 number) {
    std::unique_lock g(mutex_);
    // A negative wait has no bound.
    subir(g, number, std::chrono::milliseconds(-1));
    // Counted under the same lock that admitted the number.
    ++applying_;
    return TVez(this);
}

void TCercaConcessao::end() {
    std::lock_guard g(mutex_);
    --applying_;
    if (applying_ == 0)
        ended_.notify_all();
}

TCercaConcessao::TVez::~TVez() {
    // A moved-from TVez has a null fence_ and ends nothing.
    if (fence_)
        fence_->end();
}
