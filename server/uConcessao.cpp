#include "uConcessao.h"
#include "core/Exception.h"
#include "remote/DSServer.h"

#include <algorithm>

std::optional<qint64> TCercaConcessao::NumeroDoLogin(const QMap<QString, QString>& properties) {
    const auto it = properties.constFind(QStringLiteral("Concessao"));
    if (it == properties.cend())
        return std::nullopt;
    const QString& text = *it;
    bool ok = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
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

TCercaConcessao::TVez TCercaConcessao::Begin(qint64 number) {
    std::unique_lock g(mutex_);
    auto refuse = [&] {
        throw EDSLeaseLost(QStringLiteral("Envio substituído por outro mais recente (concessão "
                                          "%1, em vigor %2): registro não gravado")
                               .arg(number)
                               .arg(std::max(highest_, waiting_)));
    };
    if (number < std::max(highest_, waiting_))
        refuse();
    if (number > highest_) {
        // Older applies still under way end first (commit or roll back); then this number
        // begins, unless a still higher one began meanwhile.
        waiting_ = std::max(waiting_, number);
        ended_.wait(g, [&] { return applying_ == 0 || highest_ >= number; });
        highest_ = std::max(highest_, number);
        if (number < highest_)
            refuse();
    }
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
    if (fence_)
        fence_->end();
}
