#pragma once
// Connection to a Firebird database through the OO API. Opens on first use, runs every
// statement in the most recently started explicit transaction (or an implicit one of its own),
// keeps prepared statements and primary-key lists per attachment, and turns every Firebird
// error into EDatabaseError with the server's message.
#include "core/Exception.h"
#include "db/SqlTypes.h"

#include <QHash>
#include <QRecursiveMutex>
#include <functional>
#include <memory>

enum TTransIsolationLevel { xilREADCOMMITTED, xilREPEATABLEREAD, xilDIRTYREAD };

// Descriptor of an explicit transaction. The layer identifies the transaction by Handle,
// which StartTransaction fills in; TransactionID only tells transactions apart for callers.
struct TTransactionDesc {
    quint32 TransactionID = 0;
    TTransIsolationLevel IsolationLevel = xilREADCOMMITTED;
    quint64 Handle = 0;
    // Seconds a statement of the transaction waits for a row locked elsewhere before it fails:
    // -1 the connection's LockTimeout, 0 not at all.
    int LockTimeout = -1;
};

// A descriptor with a pseudo-random id below idBound and read-committed isolation.
TTransactionDesc NewTransactionDesc(quint32 idBound);

class TSQLConnection;

// Rolls back, when it goes out of scope, the transaction it guards if still open. Never throws.
class [[nodiscard]] TTransactionGuard {
public:
    TTransactionGuard() = default;
    TTransactionGuard(TSQLConnection* connection, quint64 handle)
        : connection_(connection), handle_(handle) {}
    TTransactionGuard(TTransactionGuard&& other) noexcept;
    TTransactionGuard& operator=(TTransactionGuard&& other) noexcept;
    TTransactionGuard(const TTransactionGuard&) = delete;
    TTransactionGuard& operator=(const TTransactionGuard&) = delete;
    ~TTransactionGuard();

    void Release() { connection_ = nullptr; } // stop guarding

private:
    TSQLConnection* connection_ = nullptr;
    quint64 handle_ = 0;
};

// Name=value list with names matched without regard to case (the connection's Params).
class TConnectionParams {
public:
    QString Value(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    void Clear() { items_.clear(); }
    bool IsEmpty() const { return items_.isEmpty(); }

private:
    QList<QPair<QString, QString>> items_;
};

class TSQLConnection {
public:
    TSQLConnection();
    ~TSQLConnection(); // rolls back open transactions and detaches
    TSQLConnection(const TSQLConnection&) = delete;
    TSQLConnection& operator=(const TSQLConnection&) = delete;

    // "Database" (host + ":" + path), "User_Name", "Password".
    TConnectionParams Params;
    // What the connection is for, in the owner's terms; every EDatabaseError it raises carries it
    // (EDatabaseError::Role), so that a failure tells whose it is wherever it is caught.
    QString Role;
    // Called just before every connect; may fill Params or raise to refuse.
    std::function<void()> BeforeConnect;
    // Seconds a statement waits for a row locked elsewhere before it fails as a lock conflict;
    // zero or less takes DefaultLockTimeout: a connection never waits for a lock without limit.
    static constexpr int DefaultLockTimeout = 10;
    int LockTimeout = DefaultLockTimeout;
    // Seconds to reach the server and have the attachment made, as a whole; an attach still
    // waiting then is left to a thread of its own and the call fails with EDatabaseTimeout.
    int ConnectTimeout = 10;
    // Seconds a call (a statement, a commit, a connect) may wait for the server; 0: no limit.
    // A call still waiting then is cancelled from another thread, the attachment is dropped (the
    // next call connects again) and the call fails with EDatabaseTimeout. A rollback or close
    // waits at most EndTimeout seconds (or CallTimeout when shorter): one that gets no answer
    // drops the attachment instead, which ends the transaction on the server all the same.
    int CallTimeout = 0;
    static constexpr int EndTimeout = 2;
    // Milliseconds prepared statements and primary keys are reused before they are prepared
    // afresh (between transactions): a statement keeps the table shape and triggers it was
    // prepared with, so schema changes made by other connections show after at most this long.
    int MetadataLifetime = 5000;

    // Test seam: called with a statement's text just before it runs.
    std::function<void(const QString& sql)> BeforeExecute;

    void Open();
    void Close();
    bool Connected() const;
    // Interrupts, from another thread, the statement running on the connection (a wait for a
    // row locked elsewhere included): it fails with the server's cancellation error. Does
    // nothing while the connection is idle. With busyMs, only a statement that earlier calls
    // already saw running at least that long: the Firebird client can lose the reply of a
    // statement cancelled while it is still being sent, so a caller that polls cancels only
    // statements surely waiting on the server.
    void CancelOperation(int busyMs = 0);
    void SetConnected(bool value) { value ? Open() : Close(); }

    // Explicit transactions form a stack; see TTransactionDesc.
    TTransactionGuard StartTransaction(TTransactionDesc& desc);
    void Commit(const TTransactionDesc& desc);   // raises unless desc is the top transaction
    void Rollback(const TTransactionDesc& desc); // also rolls back the ones started after it
    bool InTransaction() const;
    bool IsTransactionActive(quint64 handle) const;

    // Runs one statement without parameters; returns the rows it changed.
    qint64 ExecuteDirect(const QString& sql);

    // Runs one statement with ":name" or "?" parameters and fetches its whole result.
    TSQLResult Execute(const QString& sql, const TParams& params = {});
    // Execute for a statement whose count of changed rows nobody reads: the count costs a
    // request of its own.
    void ExecuteUncounted(const QString& sql, const TParams& params = {});

    // Describes the result columns and parameter names of a statement without running it.
    QVector<TFieldMeta> Describe(const QString& sql);

    // Primary-key columns of a table in key order (empty when it has none).
    QStringList PrimaryKeyColumns(const QString& tableName);

    // Statements prepared on the server so far (cached ones are prepared once); for tests and
    // benchmarks.
    quint64 Prepares() const;

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

// A call that got no answer within the connection's CallTimeout ("o servidor não respondeu em
// N s"); its attachment was dropped. A connection failure for IsConnectionFailure.
class EDatabaseTimeout : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// True when e says that the database could not be reached or dropped the connection (server
// or database down, attachment ended, database file missing, login refused), rather than that a
// statement itself failed.
bool IsConnectionFailure(const EDatabaseError& e);
// True when e says that a row the statement wanted was locked by another transaction: it gave up
// waiting (or, with no wait, did not wait), or the other transaction changed the row and
// committed meanwhile.
bool IsLockConflict(const EDatabaseError& e);

// Creates an empty database with the UTF8 default character set.
void CreateDatabase(const QString& database, const QString& user, const QString& password,
                    bool forcedWrites = true);
// Drops a database; raises when it is in use or missing.
void DropDatabase(const QString& database, const QString& user, const QString& password);
