#include "remote/DSServer.h"

#include "core/Exception.h"
#include "core/Utf8Text.h"
#include "remote/DSWire.h"
#include "remote/ReplyBudget.h"
#include "remote/SocketErrorText.h"
#include "json/JsonText.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The count a whole number's text gives (3, 3.0, 3E2, 300E-2): every digit past the point, once
// the exponent has moved it, is zero; nothing for any other text (a fraction, a sign, more than
// 15 digits). Read from the text, never through a double, so 0.999999999999999999999 is no 1.
std::optional<qint64> WholeNumber(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d+)(?:\\.(\\d*))?(?:[eE]([+-]?\\d+))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString digits = m.captured(1) + m.captured(2);
    bool ok = true;
    const qint64 exponent = m.captured(3).isEmpty() ? 0 : m.captured(3).toLongLong(&ok);
    if (!ok || exponent > 15 || exponent < -qint64(digits.size()))
        return std::nullopt;
    const qsizetype point = m.captured(1).size() + qsizetype(exponent);
    for (qsizetype i = std::max<qsizetype>(point, 0); i < digits.size(); ++i)
        if (digits[i] != QLatin1Char('0'))
            return std::nullopt;
    const QString whole = digits.left(std::clamp<qsizetype>(point, 0, digits.size())) +
                          QString(std::max<qsizetype>(point - digits.size(), 0), QLatin1Char('0'));
    const qint64 value = whole.isEmpty() ? 0 : whole.toLongLong(&ok);
    if (!ok || value > 1'000'000'000'000'000)
        return std::nullopt;
    return value;
}

// The "after" mark of a request: how many requests before it must have succeeded (0 without a
// mark). A whole number from 0 up, written as 3 or 3.0, is that count; anything else is no count
// at all, and the request must not run as if it had none.
std::optional<qint64> afterCount(const TJSONValue& request) {
    if (!request.contains("after"))
        return 0;
    const TJSONValue& after = request["after"];
    if (after.is_number_unsigned())
        return after.get<quint64>() <= quint64(std::numeric_limits<qint64>::max())
                   ? std::optional<qint64>(after.get<qint64>())
                   : std::nullopt;
    if (after.is_number_integer())
        return after.get<qint64>() >= 0 ? std::optional<qint64>(after.get<qint64>()) : std::nullopt;
    if (!after.is_number() && !JsonIsExactNumber(after))
        return std::nullopt;
    return WholeNumber(JsonValueText(after));
}

thread_local int threadSessionId = 0;

// The reply budget as the call being served on this thread uses it, and what the call holds.
struct CallBudget {
    ReplyBudget& Budget;
    qint64 Limit = 0;
    int WaitMs = 0;
    std::optional<ReplyBudget::Hold> Held;

    // Holds at least bytes in all; false when no room came in time.
    bool HoldAtLeast(qint64 bytes) {
        const qint64 more = bytes - (Held ? Held->Bytes() : 0);
        if (more <= 0)
            return true;
        auto taken = Budget.Take(more, Limit, WaitMs);
        if (!taken)
            return false;
        if (Held)
            Held->Absorb(std::move(*taken));
        else
            Held.emplace(std::move(*taken));
        return true;
    }
    QString BusyText() const {
        return QStringLiteral("O servidor está ocupado: as respostas em curso ocupam o limite de "
                              "%1 bytes. Tente novamente.")
            .arg(Limit);
    }
};
thread_local CallBudget* threadCall = nullptr;
std::atomic<int> lastSessionId{0};

constexpr int LingerMs = 1000;

QString exceptionText(std::exception_ptr e, const QString& fallback) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ExceptionMessage(ex);
    } catch (...) {
        return fallback;
    }
}

TJSONValue errorReply(const TJSONValue& id, int code, const QString& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The lease refusal, with the number in force when the server told it.
TJSONValue leaseLostReply(const TJSONValue& id, const EDSConcessaoPerdida& e) {
    TJSONValue reply = errorReply(id, DSWire::LeaseLost, e.Message);
    if (e.EmVigor > 0)
        reply["error"]["data"] = {{"EmVigor", e.EmVigor}};
    return reply;
}

TJSONValue resultReply(const TJSONValue& id, TJSONValue result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Hands accepted descriptors over instead of making sockets on the listening thread.
class Listener : public QTcpServer {
public:
    std::vector<qintptr> Accepted;

protected:
    void incomingConnection(qintptr descriptor) override { Accepted.push_back(descriptor); }
};

// Where a connection stands: waiting for its connect request, a session, or dropped (a newer
// connection took its place while it was waiting).
enum class Stage { Waiting, Session, Dropped };
enum class Admission { Admitted, Dropped, Busy };

// One client connection and its thread. The descriptor may be shut down by Stop() or the
// listener from another thread while it is open; closing it happens under the same lock.
struct Session {
    int Id = 0;
    qintptr Descriptor = -1;
    QString Address; // the peer's, IPv4 in its own form
    std::mutex DescriptorLock;
    bool DescriptorOpen = true;
    std::atomic<bool> Finished{false};
    std::atomic<bool> Heard{false}; // the client has begun to send
    Stage At = Stage::Waiting;      // under TDSServer::Impl::lock
    bool InCall = false;            // under DescriptorLock: a request read is being served
    std::unique_ptr<QThread> Thread;

    // A request read is served unless the server has begun to stop; then it is dropped unrun.
    bool BeginCall(const std::atomic<bool>& stopping) {
        std::lock_guard lock(DescriptorLock);
        InCall = !stopping;
        return InCall;
    }
    void EndCall() {
        std::lock_guard lock(DescriptorLock);
        InCall = false;
    }
    // Ends the connection for a stop, unless a request is being served: that one runs to its
    // end and is answered, so that nothing is written that is not answered.
    void ShutdownUnlessInCall() {
        std::lock_guard lock(DescriptorLock);
        if (DescriptorOpen && !InCall)
            ::shutdown(int(Descriptor), SHUT_RDWR);
    }

    // Ends the connection from another thread; a frame given is sent first, when the system
    // takes it at once (the serving thread writes nothing to a connection still waiting for its
    // login, unless it sent something it should not have).
    void Shutdown(const QByteArray& lastFrame = {}) {
        std::lock_guard lock(DescriptorLock);
        if (!DescriptorOpen)
            return;
        if (!lastFrame.isEmpty())
            (void)::send(int(Descriptor), lastFrame.constData(), size_t(lastFrame.size()),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(int(Descriptor), SHUT_RDWR);
    }
    // Nothing has come from the client yet, not even into the system's buffer (its thread may
    // not have run yet).
    bool Silent() {
        if (Heard)
            return false;
        std::lock_guard lock(DescriptorLock);
        int pending = 0;
        return !DescriptorOpen || ::ioctl(int(Descriptor), FIONREAD, &pending) != 0 || pending == 0;
    }
};

// What one request asks of the connection after its reply.
enum class After { Continue, Close };

// What a session keeps between its requests.
struct SessionState {
    int Id = 0;
    bool LoggedIn = false;
    bool ConnectHookRan = false;
    TDSConnectEventObject Event;
    std::map<const TDSServerClass*, std::shared_ptr<void>> Instances;
    QDeadlineTimer LoginDeadline; // for the whole connect request
    qint64 Requests = 0;          // requests read since the login
    qint64 LastFailed = 0; // number of the last of them that got an error
};

} // namespace

int TDSSessionManager::GetThreadSessionId() {
    return threadSessionId;
}

void TDSSessionManager::HoldReplyMemory(qint64 bytes) {
    if (threadCall && !threadCall->HoldAtLeast(bytes))
        throw EDSServerBusy(threadCall->BusyText());
}

class TDSServer::Impl {
public:
    explicit Impl(TDSServer& owner) : q(owner) {}

    TDSServer& q;
    std::vector<std::unique_ptr<TDSServerClass>> classes;
    mutable std::mutex lock; // sessions, listener, listenPort
    std::vector<std::unique_ptr<Session>> sessions;
    std::unique_ptr<QThread> listener;
    std::atomic<bool> stopping{false};
    int listenPort = 0;

    void listen(int port, std::promise<QString>& started);
    void accept(qintptr descriptor);
    Admission becomeSession(Session& s);
    TJSONValue busyReply(const TJSONValue& id) const;
    void reapFinished();
    void serve(Session& s);
    // A request's reply (null: none, the connection was dropped) and what then happens to the
    // connection.
    struct Answer {
        TJSONValue Message;
        After Then = After::Continue;
    };
    After handle(QTcpSocket& socket, const QByteArray& payload, Session& s, SessionState& st);
    Answer respond(const QByteArray& payload, Session& s, SessionState& st, qint64 number);
    Answer login(const TJSONValue& id, const TJSONValue& params, Session& s, SessionState& st);
    static std::optional<TJSONValue>
    runLoginHook(const std::function<void(TDSConnectEventObject&)>& hook, SessionState& st,
                 const TJSONValue& id);
    TJSONValue call(const QString& method, TJSONValue& params, SessionState& st,
                    const TJSONValue& id);
    TJSONValue withinLimit(TJSONValue message, qint64 size) const;
    bool reply(QTcpSocket& socket, const TJSONValue& message);
    bool replyWithinBudget(QTcpSocket& socket, TJSONValue message, qint64 size, CallBudget& call);

    // Password checks under way, by peer address (under lock).
    std::map<QString, int> checking;
    std::condition_variable checkEnded;
    Admission takeCheckTurn(Session& s, const QDeadlineTimer& deadline);
    void endCheckTurn(const QString& address);
    class CheckTurn {
    public:
        CheckTurn(Impl& server, QString address) : server_(server), address_(std::move(address)) {}
        ~CheckTurn() { server_.endCheckTurn(address_); }
        CheckTurn(const CheckTurn&) = delete;
        CheckTurn& operator=(const CheckTurn&) = delete;

    private:
        Impl& server_;
        QString address_;
    };
    ReplyBudget budget;
};

// ---- listening

void TDSServer::Impl::listen(int port, std::promise<QString>& started) {
    Listener server;
    server.setListenBacklogSize(1024); // a burst of connections is accepted, not dropped
    if (port < 0 || port > 65535) {
        started.set_value(
            QStringLiteral("Não foi possível escutar na porta %1: não é uma porta TCP").arg(port));
        return;
    }
    if (!server.listen(QHostAddress::Any, quint16(port))) {
        started.set_value(QStringLiteral("Não foi possível escutar na porta %1: %2")
                              .arg(port)
                              .arg(SocketErrorText(server.serverError())));
        return;
    }
    {
        std::lock_guard g(lock);
        listenPort = server.serverPort();
    }
    started.set_value(QString());
    while (!stopping) {
        server.waitForNewConnection(200);
        for (qintptr descriptor : server.Accepted)
            accept(descriptor);
        server.Accepted.clear();
        reapFinished();
    }
}

namespace {

// The peer address of an accepted descriptor, an IPv4 peer of a dual-stack socket in IPv4 form.
QString peerAddress(qintptr descriptor) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return QString();
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : address.toString();
}

// Takes out of candidates the one to drop: the oldest that has sent nothing yet, so a login on
// its way is kept even while its thread has not run, or the oldest of all when every one has
// begun to send.
std::vector<Session*>::iterator victimIn(std::vector<Session*>& candidates) {
    auto victim =
        std::find_if(candidates.begin(), candidates.end(), [](Session* s) { return s->Silent(); });
    return victim == candidates.end() ? candidates.begin() : victim;
}

Session* takeVictim(std::vector<Session*>& candidates) {
    const auto victim = victimIn(candidates);
    Session* s = *victim;
    candidates.erase(victim);
    return s;
}

// The busy answer a displaced connection gets, framed (it has sent no request to answer).
const QByteArray& displacedFrame() {
    static const QByteArray frame = [] {
        const QByteArray payload = JsonToUtf8(errorReply(
            nullptr, DSWire::ServerBusy,
            QStringLiteral(
                "Servidor ocupado: muitas conexões aguardam o login. Tente novamente.")));
        char head[4];
        qToBigEndian<quint32>(quint32(payload.size()), head);
        return QByteArray(head, 4) + payload;
    }();
    return frame;
}

} // namespace

// Never waits: a new connection always gets a thread of its own. Places for connections waiting
// for their connect request are bounded per peer address and in all; a new connection beyond
// either bound displaces a waiting one of its own address, or, when every place is taken, one
// of the address that holds the most, so that strangers reconnecting from one address cannot
// push out the logins of another. A displaced connection is told the server is busy.
void TDSServer::Impl::accept(qintptr descriptor) {
    const QString address = peerAddress(descriptor);
    std::lock_guard g(lock);
    std::map<QString, std::vector<Session*>> waiting; // by address, oldest first
    std::size_t total = 0;
    for (const auto& s : sessions)
        if (s->At == Stage::Waiting && !s->Finished) {
            waiting[s->Address].push_back(s.get());
            ++total;
        }
    auto displace = [&](std::vector<Session*>& from) {
        Session* victim = takeVictim(from);
        victim->At = Stage::Dropped;
        victim->Shutdown(displacedFrame());
        --total;
    };
    const std::size_t perAddress = std::size_t(std::max(q.MaxPendingPerAddress, 1));
    while (waiting[address].size() >= perAddress)
        displace(waiting[address]);
    while (total >= std::size_t(std::max(q.MaxPendingConnections, 1))) {
        // Of the addresses that hold the most places, the one whose victim goes first: a silent
        // one before one that has begun to send, then the oldest.
        auto most = std::max_element(waiting.begin(), waiting.end(), [](auto& a, auto& b) {
            if (a.second.size() != b.second.size() || a.second.empty())
                return a.second.size() < b.second.size();
            Session* va = *victimIn(a.second);
            Session* vb = *victimIn(b.second);
            if (va->Silent() != vb->Silent())
                return vb->Silent();
            return va->Id > vb->Id;
        });
        displace(most->second);
    }
    auto s = std::make_unique<Session>();
    s->Id = ++lastSessionId;
    s->Descriptor = descriptor;
    s->Address = address;
    Session* raw = s.get();
    s->Thread.reset(QThread::create([this, raw] { serve(*raw); }));
    sessions.push_back(std::move(s));
    raw->Thread->start();
}

// A waiting connection whose connect request came becomes a session, unless it was dropped
// meanwhile or the sessions are at their bound.
Admission TDSServer::Impl::becomeSession(Session& s) {
    std::lock_guard g(lock);
    if (s.At != Stage::Waiting)
        return Admission::Dropped;
    int open = 0;
    for (const auto& other : sessions)
        open += other->At == Stage::Session && !other->Finished ? 1 : 0;
    if (open >= q.MaxConnections)
        return Admission::Busy;
    s.At = Stage::Session;
    return Admission::Admitted;
}

// Waits, within the login's deadline, until fewer than MaxLoginChecksPerAddress password checks
// of the connection's address are under way, and takes a turn; a connection dropped meanwhile
// (a newer one of its address took its place) or a stop ends the wait.
Admission TDSServer::Impl::takeCheckTurn(Session& s, const QDeadlineTimer& deadline) {
    std::unique_lock g(lock);
    const int most = std::max(q.MaxLoginChecksPerAddress, 1);
    for (;;) {
        if (s.At != Stage::Waiting || stopping)
            return Admission::Dropped;
        int& running = checking[s.Address];
        if (running < most) {
            ++running;
            return Admission::Admitted;
        }
        if (deadline.hasExpired())
            return Admission::Busy;
        checkEnded.wait_for(
            g, std::chrono::milliseconds(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
    }
}

void TDSServer::Impl::endCheckTurn(const QString& address) {
    {
        std::lock_guard g(lock);
        if (--checking[address] <= 0)
            checking.erase(address);
    }
    checkEnded.notify_all();
}

TJSONValue TDSServer::Impl::busyReply(const TJSONValue& id) const {
    return errorReply(
        id, DSWire::ServerBusy,
        QStringLiteral("O servidor está ocupado: o limite de %1 conexões foi atingido")
            .arg(q.MaxConnections));
}

void TDSServer::Impl::reapFinished() {
    std::lock_guard g(lock);
    std::erase_if(sessions, [](const std::unique_ptr<Session>& s) {
        if (!s->Finished)
            return false;
        s->Thread->wait();
        return true;
    });
}

// ---- one session

void TDSServer::Impl::serve(Session& s) {
    threadSessionId = s.Id;
    SessionState st;
    st.Id = s.Id;
    QTcpSocket* socket = nullptr;
    bool adopted = false;
    try {
        socket = new QTcpSocket;
        adopted = socket->setSocketDescriptor(s.Descriptor);
        if (adopted) {
            socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Marks the connection as heard before anything is taken from the system's buffer,
            // so the listener never sees it silent while its request is on the way in.
            // A connection must log in within LoginTimeout: a client trickling bytes or
            // sending anything but its login would otherwise hold a place without logging in.
            st.LoginDeadline = QDeadlineTimer(q.LoginTimeout);
            const QDeadlineTimer& loginDeadline = st.LoginDeadline;
            pollfd first{int(s.Descriptor), POLLIN, 0};
            if (::poll(&first, 1, int(loginDeadline.remainingTime())) > 0)
                s.Heard = true;
            for (;;) {
                // Before login only a small message is taken; a larger one is refused unread.
                const qint64 limit =
                    st.LoggedIn ? q.MaxMessageSize : qMin(q.MaxLoginMessageSize, q.MaxMessageSize);
                auto frame = DSWire::ReadFrame(
                    *socket, st.LoggedIn ? -1 : int(loginDeadline.remainingTime()),
                    q.PartialMessageTimeout, limit,
                    st.LoggedIn ? QDeadlineTimer(QDeadlineTimer::Forever) : loginDeadline);
                if (frame.Status == DSWire::ReadStatus::TooLarge) {
                    reply(
                        *socket,
                        errorReply(
                            nullptr, DSWire::UnreadableMessage,
                            QStringLiteral("Mensagem de %1 bytes passa do limite de %2 bytes%3")
                                .arg(frame.Length)
                                .arg(limit)
                                .arg(st.LoggedIn ? QString() : QStringLiteral(" antes do login"))));
                    DSWire::CloseGracefully(*socket, LingerMs);
                    break;
                }
                if (frame.Status != DSWire::ReadStatus::Ok || !s.BeginCall(stopping))
                    break;
                const After after = handle(*socket, frame.Payload, s, st);
                s.EndCall();
                if (after == After::Close || stopping) {
                    DSWire::CloseGracefully(*socket, LingerMs);
                    break;
                }
            }
        }
    } catch (...) {
        qWarning("Sessão remota %d encerrada por um erro: %s", s.Id,
                 qUtf8Printable(
                     exceptionText(std::current_exception(), QStringLiteral("erro desconhecido"))));
    }
    {
        std::lock_guard g(s.DescriptorLock);
        s.DescriptorOpen = false;
        if (!adopted)
            ::close(int(s.Descriptor));
        delete socket; // closes an adopted descriptor
    }
    if (st.ConnectHookRan && q.OnDisconnect) {
        try {
            q.OnDisconnect(st.Event);
        } catch (...) {
            qWarning("Falha ao encerrar a sessão %d: %s", s.Id,
                     qUtf8Printable(exceptionText(std::current_exception(),
                                                  QStringLiteral("erro desconhecido"))));
        }
    }
    st.Instances.clear();
    threadSessionId = 0;
    s.Finished = true;
}

// A reply whose text would pass the message limit is never written (the client would refuse it
// unread): an error takes its place.
TJSONValue TDSServer::Impl::withinLimit(TJSONValue message, qint64 size) const {
    if (size <= q.MaxMessageSize)
        return message;
    TJSONValue refusal =
        errorReply(message.contains("id") ? message["id"] : TJSONValue(), DSWire::MethodRaised,
                   QStringLiteral("A resposta de %1 bytes passa do limite de %2 bytes por mensagem")
                       .arg(size)
                       .arg(q.MaxMessageSize));
    if (JsonUtf8Size(refusal) > q.MaxMessageSize)
        refusal["id"] = nullptr;
    return refusal;
}

bool TDSServer::Impl::reply(QTcpSocket& socket, const TJSONValue& message) {
    return DSWire::WriteFrame(socket, JsonToUtf8(message), q.WriteTimeout);
}

// Writes a reply within the reply budget: while its text is written out it holds twice its size
// (the message and its text), then its size until the client has taken it. A reply that finds
// no room within ReplyBudgetWait is not written: a "busy" error takes its place.
bool TDSServer::Impl::replyWithinBudget(QTcpSocket& socket, TJSONValue message, qint64 size,
                                        CallBudget& call) {
    if (!call.HoldAtLeast(2 * size))
        return reply(socket, errorReply(message.contains("id") ? message["id"] : TJSONValue(),
                                        DSWire::ServerBusy, call.BusyText()));
    const QByteArray text = JsonToUtf8(message);
    message = TJSONValue();
    call.Held->Shrink(size);
    return DSWire::WriteFrame(socket, text, q.WriteTimeout);
}

After TDSServer::Impl::handle(QTcpSocket& socket, const QByteArray& payload, Session& s,
                              SessionState& st) {
    const qint64 number = st.LoggedIn ? ++st.Requests : 0;
    CallBudget call{budget, q.MaxReplyMemory, q.ReplyBudgetWait, std::nullopt};
    threadCall = &call;
    Answer answer = respond(payload, s, st, number);
    threadCall = nullptr;
    if (answer.Message.is_null()) // dropped while it waited: nothing more is said
        return answer.Then;
    qint64 size = JsonUtf8Size(answer.Message);
    if (size > q.MaxMessageSize) {
        answer.Message = withinLimit(std::move(answer.Message), size);
        size = JsonUtf8Size(answer.Message);
    }
    if (answer.Message.contains("error"))
        st.LastFailed = number;
    return replyWithinBudget(socket, std::move(answer.Message), size, call) ? answer.Then
                                                                            : After::Close;
}

namespace {

// Why a message read as JSON is no request: a name that repeats, or the shape of a JSON-RPC 2.0
// request missing. Nothing when it is one.
std::optional<TJSONValue> NotARequest(const TJSONValue& request, const TJSONValue& id) {
    if (const auto repeated = JsonRepeatedName(request))
        return errorReply(repeated->first == QLatin1String("id") ? TJSONValue() : id,
                          DSWire::NotARequest,
                          QStringLiteral("Requisição inválida: o nome \"%1\" aparece mais "
                                         "de uma vez")
                              .arg(repeated->first));
    const bool valid =
        request.is_object() && request.contains("jsonrpc") && request["jsonrpc"] == "2.0" &&
        request.contains("method") && request["method"].is_string() && request.contains("id") &&
        (id.is_null() || id.is_number() || JsonIsExactNumber(id) || id.is_string()) &&
        (!request.contains("params") || request["params"].is_array() ||
         request["params"].is_object());
    if (!valid)
        return errorReply(
            id, DSWire::NotARequest,
            QStringLiteral(
                "Não é uma requisição JSON-RPC 2.0 (jsonrpc \"2.0\", id, method, params)"));
    return std::nullopt;
}

// The connect properties of a login into event; why they cannot be taken, if they cannot.
std::optional<QString> TakeConnectProperties(const TJSONValue& params,
                                             TDSConnectEventObject& event) {
    if (const auto repeated = JsonRepeatedName(params))
        return QStringLiteral("A propriedade de conexão %1 aparece mais de uma vez")
            .arg(repeated->first);
    for (auto it = params.begin(); it != params.end(); ++it) {
        const QString name = TextFromUtf8(it.key());
        if (!it.value().is_string())
            return QStringLiteral("A propriedade de conexão %1 deve ser um texto").arg(name);
        event.ConnectProperties[name] = it.value().get<QString>();
    }
    return std::nullopt;
}

} // namespace

TDSServer::Impl::Answer TDSServer::Impl::respond(const QByteArray& payload, Session& s,
                                                 SessionState& st, qint64 number) {
    TJSONValue request;
    try {
        request = JsonParse(payload);
    } catch (const Exception& e) {
        return {errorReply(nullptr, DSWire::UnreadableMessage, e.Message)};
    }
    const TJSONValue id =
        request.is_object() && request.contains("id") ? request["id"] : TJSONValue();
    if (auto refusal = NotARequest(request, id))
        return {std::move(*refusal)};
    const QString method = request["method"].get<QString>();
    TJSONValue params =
        request.contains("params") ? std::move(request["params"]) : TJSONValue::array();
    if (method == QLatin1String("connect"))
        return login(id, params, s, st);
    if (!st.LoggedIn)
        return {errorReply(id, DSWire::NotLoggedIn,
                           QStringLiteral("Sem login: a primeira requisição deve ser connect")),
                After::Close};
    // A request sent without waiting for the ones before it runs only when they succeeded.
    const std::optional<qint64> after = afterCount(request);
    if (!after)
        return {errorReply(id, DSWire::NotARequest,
                           QStringLiteral("\"after\" deve ser um número inteiro de pedidos"))};
    if (*after > 0 && st.LastFailed > 0 && st.LastFailed >= number - *after)
        return {
            errorReply(id, DSWire::EarlierRequestFailed,
                       QStringLiteral("%1 não executado: uma requisição enviada antes dele falhou")
                           .arg(method))};
    TJSONValue result = call(method, params, st, id);
    const bool sessionFailed =
        result.contains("error") && result["error"]["code"] == int(DSWire::SessionFailed);
    return {std::move(result), sessionFailed ? After::Close : After::Continue};
}

// The login: its password is checked while the connection still waits among the others of its
// address (a few checks of one address at a time), and only a login that passes takes a session
// place; the connect hook runs once it has one.
TDSServer::Impl::Answer TDSServer::Impl::login(const TJSONValue& id, const TJSONValue& params,
                                               Session& s, SessionState& st) {
    if (st.LoggedIn)
        return {errorReply(id, DSWire::NotARequest, QStringLiteral("A sessão já está conectada"))};
    auto refused = [&](int code, const QString& message) -> Answer {
        return {errorReply(id, code, message), After::Close};
    };
    if (!params.is_object())
        return refused(DSWire::WrongParameters,
                       QStringLiteral("connect recebe um objeto com as propriedades de conexão"));
    st.Event.SessionId = st.Id;
    st.Event.LoginDeadline = st.LoginDeadline;
    if (const auto wrong = TakeConnectProperties(params, st.Event))
        return refused(DSWire::WrongParameters, *wrong);
    {
        std::optional<CheckTurn> turn;
        switch (takeCheckTurn(s, st.LoginDeadline)) {
        case Admission::Dropped:
            return {TJSONValue(), After::Close};
        case Admission::Busy:
            return refused(DSWire::ServerBusy,
                           QStringLiteral("Servidor ocupado: muitos logins deste endereço "
                                          "aguardam a conferência da senha. Tente novamente."));
        case Admission::Admitted:
            turn.emplace(*this, s.Address);
            break;
        }
        st.ConnectHookRan = true;
        if (auto refusal = runLoginHook(q.OnCheckLogin, st, id))
            return {std::move(*refusal), After::Close};
    }
    switch (becomeSession(s)) {
    case Admission::Dropped:
        return {TJSONValue(), After::Close};
    case Admission::Busy:
        return {busyReply(id), After::Close};
    case Admission::Admitted:
        break;
    }
    if (auto refusal = runLoginHook(q.OnConnect, st, id))
        return {std::move(*refusal), After::Close};
    st.LoggedIn = true;
    return {resultReply(id, st.Id)};
}

// Runs a login hook; the reply of its refusal, if it raised: a lease refusal or a busy branch
// keeps its own code, anything else refuses the login.
std::optional<TJSONValue>
TDSServer::Impl::runLoginHook(const std::function<void(TDSConnectEventObject&)>& hook,
                              SessionState& st, const TJSONValue& id) {
    if (!hook)
        return std::nullopt;
    try {
        hook(st.Event);
    } catch (const EDSConcessaoPerdida& e) {
        return leaseLostReply(id, e);
    } catch (const EDSFilialOcupada& e) {
        return errorReply(id, DSWire::BranchBusy, e.Message);
    } catch (...) {
        return errorReply(
            id, DSWire::LoginRefused,
            exceptionText(std::current_exception(), QStringLiteral("Login recusado")));
    }
    return std::nullopt;
}

// Runs "Class.Method" and gives the reply: its result, or why it was refused or failed.
TJSONValue TDSServer::Impl::call(const QString& method, TJSONValue& params, SessionState& st,
                                 const TJSONValue& id) {
    const qsizetype dot = method.indexOf('.');
    const TDSServerClass* cls = nullptr;
    const TDSMethod* m = nullptr;
    if (dot > 0) {
        for (const auto& c : classes)
            if (c->Name == method.left(dot))
                cls = c.get();
        if (cls) {
            auto it = cls->Methods.find(method.mid(dot + 1));
            if (it != cls->Methods.end())
                m = &it->second;
        }
    }
    if (!m)
        return errorReply(id, DSWire::UnknownMethod,
                          QStringLiteral("Método desconhecido \"%1\"").arg(method));
    if (!params.is_array())
        return errorReply(
            id, DSWire::WrongParameters,
            QStringLiteral("Os parâmetros de %1 devem ser uma lista em ordem").arg(method));
    if (params.size() != m->Params.size())
        return errorReply(id, DSWire::WrongParameters,
                          QStringLiteral("%1 recebe %2 parâmetro(s), %3 recebido(s)")
                              .arg(method)
                              .arg(m->Params.size())
                              .arg(params.size()));
    std::vector<TJSONValue> args;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const bool ok =
            m->Params[i] == TDSParamKind::String ? params[i].is_string() : params[i].is_object();
        if (!ok)
            return errorReply(id, DSWire::WrongParameters,
                              QStringLiteral("O parâmetro %1 de %2 deve ser %3")
                                  .arg(i)
                                  .arg(method)
                                  .arg(m->Params[i] == TDSParamKind::String
                                           ? QStringLiteral("um texto")
                                           : QStringLiteral("um objeto JSON")));
        args.push_back(std::move(params[i]));
    }
    try {
        auto& instance = st.Instances[cls];
        if (!instance)
            instance = cls->CreateInstance();
        return resultReply(id, m->Invoke(instance.get(), args));
    } catch (const EDSSessionFailure& e) {
        return errorReply(id, DSWire::SessionFailed, e.Message);
    } catch (const EDSConcessaoPerdida& e) {
        return leaseLostReply(id, e);
    } catch (const EDSServerBusy& e) {
        return errorReply(id, DSWire::ServerBusy, e.Message);
    } catch (...) {
        return errorReply(id, DSWire::MethodRaised,
                          exceptionText(std::current_exception(),
                                        QStringLiteral("Erro desconhecido em %1").arg(method)));
    }
}

// ---- TDSServer

TDSServer::TDSServer() : d(std::make_unique<Impl>(*this)) {}

TDSServer::~TDSServer() {
    Stop();
}

void TDSServer::addClass(std::unique_ptr<TDSServerClass> cls) {
    if (Active())
        throw Exception(
            QStringLiteral("Classe de servidor %1 registrada com o servidor ativo").arg(cls->Name));
    std::erase_if(d->classes, [&](const auto& c) { return c->Name == cls->Name; });
    d->classes.push_back(std::move(cls));
}

QStringList TDSServer::MethodNames() const {
    QStringList names;
    for (const auto& c : d->classes)
        for (const auto& [name, m] : c->Methods)
            names << c->Name + '.' + name;
    names.sort();
    return names;
}

void TDSServer::Start() {
    if (Active())
        return;
    std::promise<QString> started;
    auto result = started.get_future();
    d->stopping = false;
    std::unique_ptr<QThread> thread(
        QThread::create([this, &started, port = Port] { d->listen(port, started); }));
    thread->start();
    const QString error = result.get();
    if (!error.isEmpty()) {
        thread->wait();
        throw Exception(error);
    }
    std::lock_guard g(d->lock);
    d->listener = std::move(thread);
}

void TDSServer::Stop() {
    std::unique_ptr<QThread> listener;
    {
        std::lock_guard g(d->lock);
        listener = std::move(d->listener);
    }
    if (!listener)
        return;
    d->stopping = true;
    listener->wait();
    std::vector<std::unique_ptr<Session>> sessions;
    {
        std::lock_guard g(d->lock);
        sessions.swap(d->sessions);
        d->listenPort = 0;
    }
    for (auto& s : sessions)
        s->ShutdownUnlessInCall(); // a session serving a request closes once it has answered
    if (OnStop)
        OnStop();
    for (auto& s : sessions)
        while (!s->Thread->wait(100))
            if (OnStop)
                OnStop();
}

bool TDSServer::Active() const {
    std::lock_guard g(d->lock);
    return d->listener != nullptr;
}

int TDSServer::ListenPort() const {
    std::lock_guard g(d->lock);
    return d->listenPort;
}

int TDSServer::SessionCount() const {
    std::lock_guard g(d->lock);
    int open = 0;
    for (const auto& s : d->sessions)
        open += s->Finished ? 0 : 1;
    return open;
}
