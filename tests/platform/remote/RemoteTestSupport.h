#pragma once
// Shared pieces of the remote-method tests: a server class with per-session state, a server on a
// free loopback port, and a raw client that speaks the wire directly.
#include "core/Exception.h"
#include "remote/DSClient.h"
#include "remote/DSServer.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>

namespace remotetest {

inline const QString Login = QStringLiteral("sync");
inline const QString Refusal = QStringLiteral("Usuário ou senha Inválidos!");

// Every code unit 0..255 (NUL and "=" included), as an enciphered password may hold.
inline QString AllByteUnits() {
    QString s;
    for (int i = 255; i >= 0; --i)
        s += QChar(i);
    return s;
}

// What the server did, in order, across sessions.
class EventLog {
public:
    void Add(const QString& line) {
        std::lock_guard g(m_);
        lines_ << line;
    }
    QStringList Lines() const {
        std::lock_guard g(m_);
        return lines_;
    }

private:
    mutable std::mutex m_;
    QStringList lines_;
};

inline TJSONValue LoginProperties() {
    TJSONValue p;
    p["DSLogin"] = Login;
    p["DSPassword"] = AllByteUnits();
    return p;
}

inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A server class with state of its own, so sessions can tell their instances apart.
class TEcho {
public:
    static inline std::atomic<int> Alive{0};
    static inline EventLog* Log = nullptr;

    TEcho() { ++Alive; }
    ~TEcho() { --Alive; }

    void setValue(QString v) { value_ = std::move(v); }
    QString getValue() const { return value_; }
    QString EChoString(QString s) { return s; }
    QString Concat(QString a, QString b, QString c) { return a + b + c; }
    QString SessionOfThread() { return QString::number(TDSSessionManager::GetThreadSessionId()); }
    QString Fail(QString message) { throw Exception(message); }
    // Fails as a method whose session lost a resource of its own.
    QString FailSession(QString message) { throw EDSSessionFailure(message); }
    // Refuses as a method whose session's lease number was overtaken.
    void LoseLease(QString message) { throw EDSConcessaoPerdida(message); }
    void Nothing() {}
    // Holds the call for the given milliseconds and records its end.
    QString Slow(QString ms) {
        QThread::msleep(ms.toULong());
        Log->Add(QStringLiteral("slow done %1").arg(TDSSessionManager::GetThreadSessionId()));
        return QStringLiteral("done");
    }
    // Holds the call until the test opens the gate (at most 10 s).
    static inline std::counting_semaphore<> Gate{0};
    QString WaitGate() {
        return Gate.try_acquire_for(std::chrono::seconds(10)) ? QStringLiteral("open")
                                                              : QStringLiteral("timed out");
    }
    // The record as the server read it, written back as text.
    QString RecordText(TJSONValue record) { return JsonToString(record); }

private:
    QString value_;
};

// A started server on a free loopback port with TEcho registered and a login check.
class ServerFixture {
public:
    EventLog Log;
    EventLog Leases; // per login: its "Concessao" property, "-" when it sent none
    TDSServer Server;

    ServerFixture() {
        TEcho::Log = &Log;
        Server.Port = 0;
        Server.PartialMessageTimeout = 300;
        Server.LoginTimeout = 2000;
        Server.MaxMessageSize = 64 * 1024;
        Server.RegisterClass<TEcho>(QStringLiteral("TEcho"))
            .Method(QStringLiteral("setValue"), &TEcho::setValue)
            .Method(QStringLiteral("getValue"), &TEcho::getValue)
            .Method(QStringLiteral("EChoString"), &TEcho::EChoString)
            .Method(QStringLiteral("Concat"), &TEcho::Concat)
            .Method(QStringLiteral("SessionOfThread"), &TEcho::SessionOfThread)
            .Method(QStringLiteral("Fail"), &TEcho::Fail)
            .Method(QStringLiteral("FailSession"), &TEcho::FailSession)
            .Method(QStringLiteral("LoseLease"), &TEcho::LoseLease)
            .Method(QStringLiteral("Nothing"), &TEcho::Nothing)
            .Method(QStringLiteral("Slow"), &TEcho::Slow)
            .Method(QStringLiteral("WaitGate"), &TEcho::WaitGate)
            .Method(QStringLiteral("RecordText"), &TEcho::RecordText);
        Server.OnConnect = [this](TDSConnectEventObject& e) {
            if (e.SessionId != TDSSessionManager::GetThreadSessionId())
                throw Exception(QStringLiteral("session of the thread differs"));
            if (e.ConnectProperties.value(QStringLiteral("DSLogin")) != Login ||
                e.ConnectProperties.value(QStringLiteral("DSPassword")) != AllByteUnits())
                throw Exception(Refusal);
            Leases.Add(e.ConnectProperties.value(QStringLiteral("Concessao"), QStringLiteral("-")));
            Log.Add(QStringLiteral("connect %1").arg(e.SessionId));
        };
        Server.OnDisconnect = [this](TDSConnectEventObject& e) {
            Log.Add(QStringLiteral("disconnect %1 on %2")
                        .arg(e.SessionId)
                        .arg(TDSSessionManager::GetThreadSessionId()));
        };
        Server.Start();
    }

    int Port() const { return Server.ListenPort(); }

    // Opens a client connection the way the headquarters does: port and host by name, the
    // login lines appended as they are.
    std::unique_ptr<TDSRemoteConnection> Connect(const QString& password = AllByteUnits(),
                                                 int port = 0) {
        auto c = std::make_unique<TDSRemoteConnection>();
        c->Params.SetValue(QStringLiteral("port"), QString::number(port ? port : Port()));
        c->Params.SetValue(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        c->Params.Add(QStringLiteral("DSLogin=") + Login);
        c->Params.Add(QStringLiteral("DSPassword=") + password);
        c->Open();
        return c;
    }
};

inline QString Echo(TDSRemoteConnection& c, const QString& text) {
    TDSCommand cmd(c);
    cmd.Text = QStringLiteral("TEcho.EChoString");
    cmd.Parameters[0].SetString(text);
    cmd.ExecuteUpdate();
    return cmd.Parameters[1].AsString();
}

// Speaks the wire directly, to send what a well-behaved client never would.
class RawClient {
public:
    // from: the local address to connect from (another loopback address stands for another
    // client machine).
    explicit RawClient(int port, const QString& from = QString()) {
        if (!from.isEmpty())
            socket.bind(QHostAddress(from));
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        socket.waitForConnected(2000);
    }
    void SendBytes(const QByteArray& bytes) {
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
    }
    void SendFrame(const QByteArray& payload) {
        char head[4];
        qToBigEndian<quint32>(quint32(payload.size()), head);
        SendBytes(QByteArray(head, 4) + payload);
    }
    void SendRequest(const QString& method, const TJSONValue& params, int id = 1) {
        SendFrame(
            JsonToUtf8({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}));
    }
    void Login() {
        SendRequest(QStringLiteral("connect"), LoginProperties());
        Reply();
    }
    // The next reply, or nothing when the connection closed or nothing came in time.
    std::optional<TJSONValue> Reply(int ms = 3000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (socket.bytesAvailable() >= 4) {
                quint32 n = qFromBigEndian<quint32>(socket.peek(4).constData());
                if (socket.bytesAvailable() >= 4 + qint64(n)) {
                    socket.read(4);
                    return JsonParse(socket.read(n));
                }
            }
            if (socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            socket.waitForReadyRead(50);
        }
        return std::nullopt;
    }
    // True when the server closes the connection within ms.
    bool ClosedByServer(int ms = 3000) {
        QElapsedTimer t;
        t.start();
        while (socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < ms) {
            socket.waitForReadyRead(50);
            socket.readAll();
        }
        return socket.state() != QAbstractSocket::ConnectedState;
    }

    QTcpSocket socket;
};

} // namespace remotetest
