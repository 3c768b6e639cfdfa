#pragma once
// Remote-method server over TCP. Each client connection is served on a thread of its own and is
// one session with a process-unique id; its first request logs in through OnConnect, later ones
// call "Class.Method" on the session's own instance of a registered server class.
#include "core/Exception.h"
#include "remote/DSWire.h"
#include "json/JsonText.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// What the connect and disconnect hooks get: the session and the connect properties the
// client sent ("DSLogin", "DSPassword").
struct TDSConnectEventObject {
    int SessionId = 0;
    QMap<QString, QString> ConnectProperties;
    // When the client stops waiting for the login's answer: a hook that waits answers before it.
    QDeadlineTimer LoginDeadline{QDeadlineTimer::Forever};
};

// Raised by a server method when the session can serve no more because a resource of its own
// failed (its database connection, say): the client gets the message with the SessionFailed
// code, and the session ends once it has answered.
class EDSSessionFailure : public Exception {
public:
    using Exception::Exception;
};

// Raised when the server has no room for a reply now (its memory budget for replies is taken by
// others): the client gets the message with the ServerBusy code, and the session stays open.
class EDSServerBusy : public Exception {
public:
    using Exception::Exception;
};

// The session served by the calling thread.
class TDSSessionManager {
public:
    static int GetThreadSessionId(); // 0 on a thread that serves no session
    // Holds bytes of the server's reply budget for the call being served, until its reply has
    // been taken: a method calls it before it builds a large result. Waits briefly for room,
    // then raises EDSServerBusy. Does nothing on a thread that serves no call.
    static void HoldReplyMemory(qint64 bytes);
};

enum class TDSParamKind { String, Object };

// A remote method: its parameter kinds in ordinal order and the call on the instance.
struct TDSMethod {
    std::vector<TDSParamKind> Params;
    std::function<TJSONValue(void* instance, std::vector<TJSONValue>& params)> Invoke;
};

// A class offered to clients; life cycle "session": an instance per session, made on the
// session's first call of one of its methods and destroyed when the session ends.
class TDSServerClass {
public:
    explicit TDSServerClass(QString name) : Name(std::move(name)) {}
    virtual ~TDSServerClass() = default;

    const QString Name;
    std::function<std::shared_ptr<void>()> CreateInstance;
    std::map<QString, TDSMethod> Methods;
};

namespace DSMethodDetail {
template <class A> struct Arg;
template <> struct Arg<QString> {
    static constexpr TDSParamKind Kind = TDSParamKind::String;
    static QString Take(TJSONValue& v) { return v.get<QString>(); }
};
template <> struct Arg<TJSONValue> {
    static constexpr TDSParamKind Kind = TDSParamKind::Object;
    static TJSONValue Take(TJSONValue& v) { return std::move(v); }
};
} // namespace DSMethodDetail

template <class T> class TDSServerClassOf : public TDSServerClass {
public:
    using TDSServerClass::TDSServerClass;

    // Offers a member function of T (or of a base of T) taking QString and TJSONValue (a JSON
    // object) parameters and returning void, QString or TJSONValue.
    template <class Owner, class R, class... Args>
    TDSServerClassOf& Method(const QString& name, R (Owner::*fn)(Args...)) {
        return add<Owner, R, Args...>(name, fn);
    }
    template <class Owner, class R, class... Args>
    TDSServerClassOf& Method(const QString& name, R (Owner::*fn)(Args...) const) {
        return add<const Owner, R, Args...>(name, fn);
    }

private:
    template <class Owner, class R, class... Args, class Fn>
    TDSServerClassOf& add(const QString& name, Fn fn) {
        static_assert(std::is_base_of_v<std::remove_const_t<Owner>, T>,
                      "the method must belong to the class or a base");
        TDSMethod m;
        m.Params = {DSMethodDetail::Arg<std::decay_t<Args>>::Kind...};
        m.Invoke = [fn](void* instance, std::vector<TJSONValue>& p) -> TJSONValue {
            Owner* self = static_cast<T*>(instance);
            return call<R, Args...>(self, fn, p, std::index_sequence_for<Args...>{});
        };
        Methods[name] = std::move(m);
        return *this;
    }

    template <class R, class... Args, class Owner, class Fn, std::size_t... I>
    static TJSONValue call(Owner* self, Fn fn, std::vector<TJSONValue>& p,
                           std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            (self->*fn)(DSMethodDetail::Arg<std::decay_t<Args>>::Take(p[I])...);
            return nullptr;
        } else {
            return TJSONValue((self->*fn)(DSMethodDetail::Arg<std::decay_t<Args>>::Take(p[I])...));
        }
    }
};

class TDSServer {
public:
    TDSServer();
    ~TDSServer(); // stops
    TDSServer(const TDSServer&) = delete;
    TDSServer& operator=(const TDSServer&) = delete;

    // Settings read by Start().
    int Port = 211; // 0: a free port chosen by the system (see ListenPort)
    // Sessions (connections whose connect request has come) are bounded by MaxConnections; more
    // get a "busy" error. Connections still waiting for their connect request are bounded apart,
    // per peer address (MaxPendingPerAddress) and in all (MaxPendingConnections): a new one
    // beyond a bound displaces a waiting one of its own address, or of the address holding the
    // most places, preferring the oldest that has sent nothing; the displaced one gets a "busy"
    // error. So strangers that hold connections without a word cannot keep a real login out,
    // and those of one address cannot displace the logins of another. A waiting connection also
    // ends after LoginTimeout, and its messages may be no larger than MaxLoginMessageSize.
    // A login's password is checked (OnCheckLogin) while its connection is still waiting, at
    // most MaxLoginChecksPerAddress at once per address: the others wait their turn within
    // LoginTimeout, or get a "busy" error. Only a login that passes takes a session place, so
    // wrong passwords cost their senders and not the logins of other addresses.
    int MaxConnections = 256;
    int MaxPendingConnections = 128;
    int MaxPendingPerAddress = 64;
    int MaxLoginChecksPerAddress = 4;
    int LoginTimeout = 10000;          // ms for the whole connect request of a new connection
    int PartialMessageTimeout = 30000; // ms without progress inside a begun message
    int WriteTimeout = 60000;          // ms for the client to take a reply
    qint64 MaxMessageSize = 64 * 1024 * 1024;
    qint64 MaxLoginMessageSize = 64 * 1024;
    // The replies of all sessions, from their writing until their clients have taken them, hold
    // at most MaxReplyMemory bytes together; a reply that finds no room within ReplyBudgetWait
    // ms is replaced by a "busy" error. A client that does not take its reply within
    // WriteTimeout loses its session.
    qint64 MaxReplyMemory = 256 * 1024 * 1024;
    int ReplyBudgetWait = 5000;

    // Run on the session's serving thread. The login check (the password) runs before the
    // connection takes a session place, the connect hook once it has one; either refuses the
    // login with its exception's message when it raises. The disconnect hook runs when a
    // connection whose login check ran ends (refused logins included), after any call in
    // progress.
    std::function<void(TDSConnectEventObject&)> OnCheckLogin;
    std::function<void(TDSConnectEventObject&)> OnConnect;
    std::function<void(TDSConnectEventObject&)> OnDisconnect;
    // Run by Stop() once every connection is shut down, and again while sessions are still
    // busy: ends work (such as a database statement) that would keep a session from ending.
    std::function<void()> OnStop;

    // Registers a server class (before Start); instances are made by factory, or by T's
    // default constructor.
    template <class T>
    TDSServerClassOf<T>& RegisterClass(const QString& name,
                                       std::function<std::shared_ptr<T>()> factory = {}) {
        auto cls = std::make_unique<TDSServerClassOf<T>>(name);
        if (factory)
            cls->CreateInstance = [factory] { return std::shared_ptr<void>(factory()); };
        else
            cls->CreateInstance = [] { return std::shared_ptr<void>(std::make_shared<T>()); };
        auto& ref = *cls;
        addClass(std::move(cls));
        return ref;
    }
    QStringList MethodNames() const; // "Class.Method", sorted

    void Start(); // raises Exception when the port cannot be listened on
    // Closes every session (running the disconnect hooks) and waits for them. A request being
    // served runs to its end and is answered first; a request not yet begun is not run.
    void Stop();
    bool Active() const;
    int ListenPort() const;   // the port listened on, 0 when not active
    int SessionCount() const; // open connections, waiting ones included

private:
    void addClass(std::unique_ptr<TDSServerClass> cls);
    class Impl;
    std::unique_ptr<Impl> d;
};
