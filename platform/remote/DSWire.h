#pragma once
// The remote-method wire, shared by server and client: every message is a 4-byte big-endian
// length followed by a UTF-8 JSON-RPC 2.0 object. Sockets are used in blocking mode on the
// thread that owns them.
#include "core/Exception.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

class QTcpSocket;

// The lease refusal, at both ends: the server refused a login or a request because an exchange
// with a higher lease number than the sender's has begun (or is beginning) there, and nothing of
// it was done. EmVigor is the server's number in force, 0 when not told.
class EDSConcessaoPerdida : public Exception {
public:
    explicit EDSConcessaoPerdida(QString message, qint64 emVigor = 0)
        : Exception(std::move(message)), EmVigor(emVigor) {}
    qint64 EmVigor;
};

// The server refused a login because older exchanges' applies did not end within its wait: the
// branch is busy, nothing was done, and the sender may try again later.
class EDSFilialOcupada : public Exception {
public:
    using Exception::Exception;
};

namespace DSWire {

constexpr qint64 DefaultMaxMessageSize = 64 * 1024 * 1024;

// JSON-RPC error codes of the remote-method protocol.
enum ErrorCode : int {
    UnreadableMessage = -32700, // not JSON, or over the size limit
    NotARequest = -32600,
    UnknownMethod = -32601,
    WrongParameters = -32602,
    MethodRaised = -32000, // message unchanged from the method's exception
    LoginRefused = -32001, // message unchanged from the connect hook's exception
    NotLoggedIn = -32002,
    ServerBusy = -32003, // the server's connection limit is reached
    // Not run: the request carried "after": n and one of the n requests of its session just
    // before it failed. Lets a client send calls without waiting whose success the next call
    // needs.
    EarlierRequestFailed = -32004,
    // The method failed because a resource of the session's own (such as its database
    // connection) failed: message unchanged from the method's exception. The server ends the
    // session once it has answered.
    SessionFailed = -32005,
    // The method or the login refused the request because an exchange with a higher lease
    // number than the session's has begun there; nothing was done. The error's data may carry
    // the number in force ("EmVigor"). A refused request leaves the session open, a refused
    // login closes the connection.
    LeaseLost = -32006,
    // The login waited in vain for older exchanges' applies to end: nothing was done, the
    // connection is closed; the client may try again later.
    BranchBusy = -32007,
};

enum class ReadStatus { Ok, Closed, TimedOut, TooLarge };

struct FrameRead {
    ReadStatus Status = ReadStatus::Closed;
    QByteArray Payload;
    quint32 Length = 0; // the announced length (also when over the limit)
};

// Reads one message. idleMs bounds the wait for its first byte, partialMs the wait for each
// further piece once it has begun (-1: no limit), deadline the whole read. A length over
// maxSize is not read.
FrameRead ReadFrame(QTcpSocket& socket, int idleMs, int partialMs, qint64 maxSize,
                    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// Writes one message and waits until the system took it; false when the connection failed or
// did not take it within timeoutMs, or took nothing for idleMs (-1: no such limit).
bool WriteFrame(QTcpSocket& socket, const QByteArray& payload, int timeoutMs, int idleMs = -1);

// Ends a connection without losing what was written last: no more sending, then what the peer
// still sends is read and dropped for at most lingerMs, so closing does not reset the
// connection before the peer has read the last message.
void CloseGracefully(QTcpSocket& socket, int lingerMs);

} // namespace DSWire
