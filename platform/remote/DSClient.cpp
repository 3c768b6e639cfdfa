/*
 * A client for a server of remote methods over TCP, speaking JSON-RPC 2.0 in frames written and
 * read by DSWire. TDSConnectionParams holds the name=value lines that Open reads for the host,
 * port, time-outs and login; Open then sends a "connect" request before any other. Call sends a
 * request and reads, in order, the answers still owed to requests queued by Send, then its own;
 * Drain collects those owed answers without a new request. TDSCommand builds the request's
 * parameter list from TDSParameters and stores Call's result as one more parameter marked as a
 * result. The connection object keeps the list of owed answers, the next request id and, once
 * broken, the reason, which checkOpen reports until Open succeeds.
 */
#include "remote/DSClient.h"

#include "core/Exception.h"
#include "remote/DSWire.h"
#include "remote/SocketErrorText.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <optional>

namespace {

// Time-outs in milliseconds; a parameter that is absent, not a whole number, or zero or below
// falls back to these (see msParam).
constexpr int DefaultPort = 211;
constexpr int DefaultConnectTimeout = 10000;
constexpr int DefaultCommunicationTimeout = 120000;
constexpr int DefaultIdleTimeout = 60000;

// The server's refusal of a request, raised with its message unchanged.
class ServerRefusal : public Exception {
public:
    using Exception::Exception;
};

// Runs read, which reads one answer: the server's refusal of that request is handed back, any
// other failure (the connection broke) is raised.
template <class Read> std::exception_ptr refusalOf(Read&& read) {
    // Only these two kinds are handed back; any other exception, EDSFilialOcupada included, leaves
    // through the caller.
    try {
        read();
    } catch (const ServerRefusal&) {
        return std::current_exception();
    } catch (const EDSConcessaoPerdida&) {
        return std::current_exception();
    }
    return nullptr;
}

// " 3000 " gives 3000; "0", "-5", "abc" and an absent name give fallback.
int msParam(const TDSConnectionParams& params, const QString& name, int fallback) {
    bool ok = false;
    int v = params.Value(name).trimmed().toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

// A time-out as the messages give it: "10 s", or "200 ms" when not whole seconds.
QString Duration(int ms) {
    // 10000 gives "10 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// Clamped to 0..INT_MAX, so an expired deadline gives 0 rather than a negative wait.
int RemainingMs(const QDeadlineTimer& deadline) {
    return int(qBound(qint64(0), deadline.remainingTime(), qint64(INT_MAX)));
}

} // namespace

// ---- TDSConnectionParams

QString TDSConnectionParams::Value(const QString& name) const {
    // The first line whose text before its first '=' matches the name in any letter case; the
    // value is all after that '=', so "a=b=c" gives "b=c" for "a". Lines without '=' are skipped;
    // no match gives a null QString.
    for (const QString& line : lines_) {
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// Rewrites the first matching line with the name in the case given here; only when none matches is
// a line appended.
void TDSConnectionParams::SetValue(const QString& name, const QString& value) {
    for (QString& line : lines_) {
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            line = name + '=' + value;
            return;
        }
    }
    lines_.append(name + '=' + value);
}

// Appended as it stands: a later line with a name already present is shadowed, since Value returns
// the first match.
void TDSConnectionParams::Add(const QString& line) {
    lines_.append(line);
}

// ---- TDSRemoteConnection

TDSRemoteConnection::TDSRemoteConnection() = default;

TDSRemoteConnection::~TDSRemoteConnection() {
    Close();
}

bool TDSRemoteConnection::Connected() const {
    return socket_ != nullptr;
}

QString TDSRemoteConnection::where() const {
    return QStringLiteral("%1:%2").arg(host_).arg(port_);
}

// A no-op when already connected. A bad port raises plain Exception before any socket exists; an
// empty port gives 211, and "abc" or 70000 is refused.
void TDSRemoteConnection::Open() {
    if (Connected())
        return;
    lost_.clear();
    host_ = Params.Value(QStringLiteral("HostName")).trimmed();
    if (host_.isEmpty())
        host_ = QStringLiteral("localhost");
    const QString portText = Params.Value(QStringLiteral("port")).trimmed();
    bool ok = true;
    port_ = portText.isEmpty() ? DefaultPort : portText.toInt(&ok);
    if (!ok || port_ <= 0 || port_ > 65535)
        throw Exception(QStringLiteral("Não foi possível conectar a %1: porta inválida \"%2\"")
                            .arg(host_, portText));
    const int connectTimeout =
        msParam(Params, QStringLiteral("ConnectTimeout"), DefaultConnectTimeout);
    callTimeout_ =
        msParam(Params, QStringLiteral("CommunicationTimeout"), DefaultCommunicationTimeout);
    idleTimeout_ = msParam(Params, QStringLiteral("IdleTimeout"), DefaultIdleTimeout);

    auto socket = std::make_unique<QTcpSocket>();
    // One deadline for reaching the server and having the login answered.
    const QDeadlineTimer deadline(connectTimeout);
    socket->connectToHost(host_, quint16(port_));
    // Reaching the server may use the whole connect time-out; the login then has only what is left
    // of the shared deadline.
    if (!socket->waitForConnected(connectTimeout)) {
        const QString why = socket->error() == QAbstractSocket::SocketTimeoutError
                                ? QStringLiteral("o servidor não aceitou a conexão em %1")
                                      .arg(Duration(connectTimeout))
                                : SocketErrorText(socket->error());
        throw EDSConexaoFalhou(
            QStringLiteral("Não foi possível conectar ao servidor em %1: %2").arg(where(), why));
    }
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Stored before the login because send and receive use socket_, and Close needs it to tear the
    // socket down on failure.
    socket_ = std::move(socket);

    TJSONValue login = TJSONValue::object();
    login["DSLogin"] = Params.Value(QStringLiteral("DSLogin"));
    login["DSPassword"] = Params.Value(QStringLiteral("DSPassword"));
    // The lease goes in the login only when a non-empty one is configured.
    if (const QString lease = Params.Value(QStringLiteral("Concessao")); !lease.isEmpty())
        login["Concessao"] = lease;
    try {
        // Idle limit -1: during the login no idle check applies, only the deadline.
        const Wait wait{deadline, Duration(connectTimeout), QStringLiteral(" ao login"), -1};
        TJSONValue id = receive(send(QStringLiteral("connect"), login, wait), wait);
        // An answer that is not an integer leaves the session id at 0.
        sessionId_ = id.is_number_integer() ? id.get<int>() : 0;
    } catch (const ServerRefusal&) {
        Close();
        throw;
    } catch (const EDSConcessaoPerdida&) { // the login refused, as a refusal
        Close();
        throw;
    } catch (const EDSFilialOcupada&) {
        Close();
        throw;
    } catch (const Exception& e) {
        const QString reason = lost_.isEmpty() ? e.Message : lost_;
        Close();
        lost_.clear();
        throw EDSConexaoFalhou(
            QStringLiteral("Não foi possível conectar ao servidor em %1: %2").arg(where(), reason));
    }
}

// Keeps lost_, so checkOpen can still say why the connection ended; the owed answers are forgotten
// with the socket.
void TDSRemoteConnection::Close() {
    if (socket_) {
        socket_->disconnectFromHost();
        socket_->abort();
        socket_.reset();
    }
    unanswered_.clear();
    sessionId_ = 0;
}

// Always throws; callers rely on that and do not go on after it.
void TDSRemoteConnection::breakOff(const QString& reason) {
    Close();
    lost_ = reason;
    throw EDSConexaoFalhou(
        QStringLiteral("A conexão com o servidor em %1 foi fechada: %2").arg(where(), reason));
}

void TDSRemoteConnection::checkOpen() const {
    if (Connected())
        return;
    if (!lost_.isEmpty())
        throw EDSConexaoFalhou(
            QStringLiteral("Sem conexão com o servidor em %1: fechada antes, %2; "
                           "abra a conexão de novo")
                .arg(where(), lost_));
    throw EDSConexaoFalhou(QStringLiteral("A conexão com o servidor não está aberta"));
}

// Example: Send A, Send B, then Call C: C is sent with "after" 2, then A's and B's answers are
// read; if A was refused, C's answer is read and dropped and A's refusal is raised, while B's is
// ignored.
TJSONValue TDSRemoteConnection::Call(const QString& method, const TJSONValue& params) {
    checkOpen();
    // One deadline for the whole call: the request, the answers of the requests sent before it
    // and its own complete answer.
    const Wait wait = callWait();
    const qint64 id = send(method, params, wait, int(unanswered_.size()));
    // Emptied before the reads, so the earlier requests count as answered even when one of the
    // reads breaks the connection.
    const std::vector<Sent> earlier = std::exchange(unanswered_, {});
    std::exception_ptr failure;
    for (const Sent& e : earlier) {
        std::exception_ptr refusal = refusalOf([&] { receive(e.Id, wait); });
        if (!failure)
            failure = refusal;
    }
    if (failure) {
        refusalOf([&] { receive(id, wait); }); // the server did not run it
        std::rethrow_exception(failure);
    }
    return receive(id, wait);
}

// A refusal of this request is only seen by the next Call or Drain.
void TDSRemoteConnection::Send(const QString& method, const TJSONValue& params) {
    checkOpen();
    unanswered_.push_back({send(method, params, callWait()), method});
}

// One deadline for all the owed answers; refusals are dropped, and a broken connection ends the
// loop.
void TDSRemoteConnection::Drain() noexcept {
    try {
        const Wait wait = callWait();
        while (Connected() && !unanswered_.empty()) {
            const Sent e = unanswered_.front();
            unanswered_.erase(unanswered_.begin());
            refusalOf([&] { receive(e.Id, wait); });
        }
    } catch (...) {
        // the connection broke: it is closed, and what was sent is lost with it
    }
    unanswered_.clear();
}

// A wait that timed out well before its deadline ended because no byte moved.
bool TDSRemoteConnection::endedIdle(const Wait& wait) {
    // With a timer slack of 50 ms: a time-out while more than that was left on the deadline came
    // from the idle limit.
    constexpr qint64 timerSlackMs = 50;
    return wait.IdleMs >= 0 && wait.Deadline.remainingTime() > timerSlackMs;
}

QString TDSRemoteConnection::idleText(const Wait& wait) {
    return QStringLiteral("nenhum byte passou pela conexão em %1").arg(Duration(wait.IdleMs));
}

// The idle limit applies only when shorter than the call time-out; with the defaults, 60000 <
// 120000, so it does.
TDSRemoteConnection::Wait TDSRemoteConnection::callWait() const {
    return Wait{QDeadlineTimer(callTimeout_), Duration(callTimeout_), QString(),
                idleTimeout_ < callTimeout_ ? idleTimeout_ : -1};
}

qint64 TDSRemoteConnection::send(const QString& method, const TJSONValue& params, const Wait& wait,
                                 int after) {
    // Ids keep rising for this object, also across Close and Open, since Close does not reset
    // nextId_.
    const qint64 id = ++nextId_;
    TJSONValue request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (after > 0)
        request["after"] = after;
    const QByteArray text = JsonToUtf8(request);
    // Checked before writing, so the connection stays usable; this raises plain Exception.
    if (text.size() > DSWire::DefaultMaxMessageSize)
        throw Exception(QStringLiteral("A chamada de %1 passa do limite de %2 bytes por mensagem")
                            .arg(method)
                            .arg(DSWire::DefaultMaxMessageSize));
    // At least 1 ms is passed even when the deadline has run out.
    if (!DSWire::WriteFrame(*socket_, text, qMax(1, RemainingMs(wait.Deadline)), wait.IdleMs)) {
        if (socket_->error() == QAbstractSocket::SocketTimeoutError) {
            if (endedIdle(wait))
                breakOff(idleText(wait));
            breakOff(QStringLiteral("o envio ao servidor não terminou em %1").arg(wait.Limit));
        }
        breakOff(QStringLiteral("falha ao enviar a chamada (%1)")
                     .arg(SocketErrorText(socket_->error())));
    }
    return id;
}

TJSONValue TDSRemoteConnection::receive(qint64 id, const Wait& wait) {
    auto frame = DSWire::ReadFrame(*socket_, wait.IdleMs, wait.IdleMs,
                                   DSWire::DefaultMaxMessageSize, wait.Deadline);
    switch (frame.Status) {
    case DSWire::ReadStatus::Ok:
        break;
    case DSWire::ReadStatus::TimedOut:
        if (endedIdle(wait))
            breakOff(idleText(wait));
        // Some bytes of the frame arrived, so the answer was cut short rather than never started.
        if (frame.Length > 0)
            breakOff(QStringLiteral("a resposta do servidor%1 não chegou inteira em %2")
                         .arg(wait.Of, wait.Limit));
        breakOff(QStringLiteral("o servidor não respondeu%1 em %2").arg(wait.Of, wait.Limit));
    case DSWire::ReadStatus::TooLarge:
        breakOff(QStringLiteral("a resposta do servidor passa do limite de %1 bytes por mensagem")
                     .arg(DSWire::DefaultMaxMessageSize));
    case DSWire::ReadStatus::Closed:
        breakOff(QStringLiteral("o servidor fechou a conexão"));
    }
    TJSONValue reply;
    try {
        reply = JsonParse(frame.Payload);
    } catch (const Exception& e) {
        breakOff(QStringLiteral("resposta ilegível (%1)").arg(e.Message));
    }
    if (!reply.is_object())
        breakOff(QStringLiteral("resposta ilegível"));
    // An error with a missing or null id is taken as this request's; a different id breaks the
    // connection.
    if (reply.contains("error")) {
        const TJSONValue& error = reply["error"];
        QString message =
            error.is_object() && error.contains("message") && error["message"].is_string()
                ? error["message"].get<QString>()
                : QStringLiteral("O servidor recusou a chamada");
        if (reply.contains("id") && !reply["id"].is_null() && reply["id"] != id)
            breakOff(QStringLiteral("resposta fora de ordem"));
        if (error.is_object() && error.contains("code") &&
            error["code"] == int(DSWire::SessionFailed)) {
            // The server ended the session after this answer: the connection is of no more use.
            Close();
            lost_ = message;
            throw EDSConexaoFalhou(message);
        }
        if (error.is_object() && error.contains("code") &&
            error["code"] == int(DSWire::LeaseLost)) {
            // The lease in force is 0 when the server does not give it as an integer.
            const TJSONValue* data = error.contains("data") ? &error["data"] : nullptr;
            const bool told = data && data->is_object() && data->contains("EmVigor") &&
                              (*data)["EmVigor"].is_number_integer();
            throw EDSConcessaoPerdida(message, told ? (*data)["EmVigor"].get<qint64>() : 0);
        }
        if (error.is_object() && error.contains("code") && error["code"] == int(DSWire::BranchBusy))
            throw EDSFilialOcupada(message);
        throw ServerRefusal(message);
    }
    // Success needs this request's id and a "result" member; anything else is unreadable.
    if (!reply.contains("id") || reply["id"] != id || !reply.contains("result"))
        breakOff(QStringLiteral("resposta ilegível"));
    return std::move(reply["result"]);
}

// ---- TDSParam

void TDSParam::SetString(const QString& value) {
    // Each setter clears the result mark, so the parameter is sent as an input again.
    value_ = std::make_shared<TJSONValue>(value);
    result_ = false;
}

// Not owning: the no-op deleter leaves the value with the caller, who must keep it alive while
// this parameter holds it.
void TDSParam::SetJSONValue(TJSONValue* value, bool instanceOwner) {
    if (instanceOwner)
        value_.reset(value);
    else
        value_ = std::shared_ptr<TJSONValue>(value, [](TJSONValue*) {});
    result_ = false;
}

void TDSParam::SetJSONValue(TJSONValue value) {
    value_ = std::make_shared<TJSONValue>(std::move(value));
    result_ = false;
}

// An unset parameter reads as null, which is also what it sends.
const TJSONValue& TDSParam::JSONValue() const {
    static const TJSONValue null;
    return value_ ? *value_ : null;
}

// Objects and arrays give their compact JSON text; other values their value text, with null as the
// empty text.
QString TDSParam::AsString() const {
    const TJSONValue& v = JSONValue();
    return v.is_structured() ? JsonToString(v) : JsonValueText(v);
}

// ---- TDSParameters

TDSParam& TDSParameters::operator[](int index) {
    // Writing past the end grows the list; the gaps are unset parameters, sent as null.
    if (index < 0)
        throw Exception(QStringLiteral("Índice de parâmetro %1 fora do intervalo").arg(index));
    if (std::size_t(index) >= items_.size())
        items_.resize(std::size_t(index) + 1);
    return items_[std::size_t(index)];
}

// The const form never grows the list and raises for any index past its end.
const TDSParam& TDSParameters::operator[](int index) const {
    if (index < 0 || std::size_t(index) >= items_.size())
        throw Exception(QStringLiteral("Índice de parâmetro %1 fora do intervalo").arg(index));
    return items_[std::size_t(index)];
}

// ---- TDSCommand

TDSCommand::TDSCommand(TDSRemoteConnection& connection) : connection_(connection) {}

// Needs a dot that is neither first nor last: ".x" and "x." are refused.
void TDSCommand::Prepare() {
    const qsizetype dot = Text.indexOf('.');
    if (dot <= 0 || dot == Text.size() - 1)
        throw Exception(
            QStringLiteral("\"%1\" não é um nome de método do servidor (Classe.Método)").arg(Text));
    preparedText_ = Text;
}

// The inputs are the parameters set by the caller; a result left by the last run is not one.
TJSONValue TDSCommand::Inputs() {
    if (!Prepared())
        Prepare();
    auto& items = Parameters.items_;
    // Only trailing results are dropped: a result parameter with an input after it is sent.
    while (!items.empty() && items.back().result_)
        items.pop_back();
    TJSONValue params = TJSONValue::array();
    for (const TDSParam& p : items)
        params.push_back(p.JSONValue());
    return params;
}

void TDSCommand::ExecuteNoWait() {
    connection_.Send(Text, Inputs());
}

// The result is appended after the inputs: with two inputs it lands at index 2, and its mark lets
// the next Inputs drop it.
void TDSCommand::ExecuteUpdate() {
    TJSONValue result = connection_.Call(Text, Inputs());
    auto& items = Parameters.items_;
    TDSParam& out = Parameters[int(items.size())];
    out.SetJSONValue(std::move(result));
    out.result_ = true;
}
