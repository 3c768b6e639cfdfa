#pragma once
// Remote-method client: a connection to a TDSServer and commands that call "Class.Method" on
// it with ordinal parameters. Used by one thread at a time, the one that opened it.
#include "core/Exception.h"
#include "remote/DSWire.h"
#include "json/JsonText.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class QTcpSocket;

// Name=value lines; names are matched without regard to case.
class TDSConnectionParams {
public:
    QString Value(const QString& name) const; // first line of that name; "" when none
    void SetValue(const QString& name, const QString& value); // replaces that line, or adds one
    void Add(const QString& line);                            // appends "name=value" as it is
    void Clear() { lines_.clear(); }
    const QList<QString>& Lines() const { return lines_; }

private:
    QList<QString> lines_;
};

// The connection to the server could not be made, broke, or its session was ended by the server
// with a call's failure: the connection is closed, and what was asked was not (or not surely)
// done. A refusal of the login or of a request is not one.
class EDSConexaoFalhou : public Exception {
public:
    using Exception::Exception;
};

// Connection to a remote-method server. Params: "HostName" (default localhost), "port"
// (default 211), "DSLogin" and "DSPassword" (sent as connect properties), "Concessao" (the
// sender's lease number, sent as a connect property when not empty), "ConnectTimeout"
// (ms to reach the server and have the login answered, default 10000), "CommunicationTimeout"
// (ms for a whole call: its request, the answers of the requests sent before it and its own
// complete answer, however the bytes trickle in; default 120000) and "IdleTimeout" (ms a call
// goes on while no byte moves in either direction; default 60000). A call that misses either
// closes the connection.
// A connection that breaks, or whose session the server ended with a call's failure, is closed
// and never reconnects by itself: every later call fails at once until Open() is called again.
class TDSRemoteConnection {
public:
    TDSRemoteConnection();
    ~TDSRemoteConnection();
    TDSRemoteConnection(const TDSRemoteConnection&) = delete;
    TDSRemoteConnection& operator=(const TDSRemoteConnection&) = delete;

    TDSConnectionParams Params;

    // Raises the server's refusal unchanged, or EDSConexaoFalhou saying why it could not connect.
    void Open();
    void Close();
    bool Connected() const;
    int SessionId() const { return sessionId_; } // given by the server at login

    // Runs one request; raises with the server's message when the call failed there. When
    // requests were sent before it (Send), it runs on the server only if they all succeeded,
    // and their answers are read first: the first failure among them is raised instead.
    TJSONValue Call(const QString& method, const TJSONValue& params);
    // Sends one request without waiting for its answer, which the next Call reads: calls whose
    // result is not needed cost no round trip of their own.
    void Send(const QString& method, const TJSONValue& params);
    // Reads the answers of sent requests not read yet, dropping their failures. Never throws.
    void Drain() noexcept;

private:
    [[noreturn]] void breakOff(const QString& reason);
    // The deadline of the login or of a call, and how its time-out reads in messages.
    struct Wait {
        QDeadlineTimer Deadline;
        QString Limit; // "10 s"
        QString Of;    // " ao login"; empty for a call
        int IdleMs;    // no byte moving for this long ends it; -1: only the deadline
    };
    Wait callWait() const;
    static bool endedIdle(const Wait& wait);
    static QString idleText(const Wait& wait);
    qint64 send(const QString& method, const TJSONValue& params, const Wait& wait, int after = 0);
    TJSONValue receive(qint64 id, const Wait& wait);
    void checkOpen() const;
    QString where() const;

    std::unique_ptr<QTcpSocket> socket_;
    QString host_;
    int port_ = 0;
    int callTimeout_ = 0;
    int idleTimeout_ = -1; // -1 at the login, whose own deadline is the whole bound
    int sessionId_ = 0;
    qint64 nextId_ = 0;
    QString lost_; // why the connection broke, until it is opened again
    struct Sent {
        qint64 Id;
        QString Method;
    };
    std::vector<Sent> unanswered_; // sent without waiting, in order
};

// A parameter of a command: a string or a JSON value. A JSON value given with instanceOwner
// true belongs to the parameter from then on (freed with it); otherwise the caller keeps it
// and keeps it alive until the command has run.
class TDSParam {
public:
    void SetString(const QString& value);
    void SetJSONValue(TJSONValue* value, bool instanceOwner);
    void SetJSONValue(TJSONValue value);
    const TJSONValue& JSONValue() const;
    QString AsString() const; // the value text; objects and arrays as JSON text
    bool IsNull() const { return JSONValue().is_null(); }

private:
    friend class TDSCommand;
    std::shared_ptr<TJSONValue> value_;
    bool result_ = false; // filled by the last execution
};

// Parameters by ordinal: the inputs, then (after execution) the result.
class TDSParameters {
public:
    TDSParam& operator[](int index); // grows the list to reach index
    const TDSParam& operator[](int index) const;
    int Count() const { return int(items_.size()); }

private:
    friend class TDSCommand;
    std::vector<TDSParam> items_;
};

// A call of one server method by its qualified name, e.g. "TTabelaGenerica.EChoString".
// Made on a connection that must outlive it.
class TDSCommand {
public:
    explicit TDSCommand(TDSRemoteConnection& connection);

    QString Text;
    TDSParameters Parameters;

    void Prepare(); // checks the name; ExecuteUpdate prepares when needed
    bool Prepared() const { return !preparedText_.isEmpty() && preparedText_ == Text; }
    void ExecuteUpdate();
    // Sends the call without waiting (TDSRemoteConnection::Send): for methods with no result.
    void ExecuteNoWait();

private:
    TJSONValue Inputs();

    TDSRemoteConnection& connection_;
    QString preparedText_;
};
