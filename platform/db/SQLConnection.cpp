#include "SQLConnection.h"
#include "core/Exception.h"
#include "core/Utf8Text.h"
#include "db/AbandonableCall.h"
#include "db/CallWatchdog.h"
#include "db/StalledSocket.h"

#include <firebird/Interface.h>

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

using namespace Firebird;

namespace {

IMaster* master() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

// Status vector owned for one call; Firebird errors surface as FbException. Given the
// connection it serves, an error that shows the server gone makes the connection give up its
// socket before the exception leaves the call, so that nothing released while the exception
// unwinds waits for an answer that never comes.
struct Status : ThrowStatusWrapper {
    explicit Status(TSQLConnection::Impl* connection = nullptr)
        : ThrowStatusWrapper(master()->getStatus()), connection_(connection) {}
    ~Status() { dispose(); }
    // Found by the API's templates in place of the base's; defined after the connection.
    static void checkException(Status* status);

private:
    TSQLConnection::Impl* connection_;
};

// Owner of one reference to a Firebird interface.
template <class T> class FbRef {
public:
    FbRef() = default;
    explicit FbRef(T* p) : p_(p) {}
    ~FbRef() { reset(); }
    FbRef(const FbRef&) = delete;
    FbRef& operator=(const FbRef&) = delete;
    FbRef(FbRef&& other) noexcept : p_(other.release()) {}
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        if (p_) {
            if constexpr (requires(T * t) { t->dispose(); })
                p_->dispose(); // builders are disposed, not reference-counted
            else
                p_->release();
        }
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

std::atomic<quint64> nextHandle{1};

constexpr ISC_STATUS lostConnectionCodes[] = {
    isc_network_error,      isc_net_read_err, isc_net_write_err,
    isc_lost_db_connection, isc_shutdown,     isc_att_shutdown,
};

template <std::size_t N> bool among(const ISC_STATUS (&codes)[N], ISC_STATUS code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

bool isLostConnection(ISC_STATUS code) {
    return among(lostConnectionCodes, code);
}

// A database that could not be reached at all, as opposed to one lost while in use.
constexpr ISC_STATUS unreachableCodes[] = {
    isc_io_error,       isc_unavailable,     isc_login,
    isc_bad_db_handle,  isc_net_connect_err, isc_net_connect_listen_err,
    isc_connect_reject,
};

ISC_STATUS errorCode(const intptr_t* errors) {
    return errors[0] == isc_arg_gds ? ISC_STATUS(errors[1]) : 0;
}

EDatabaseError toError(const FbException& e) {
    char buf[2048];
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
    return EDatabaseError(QString::fromUtf8(buf).trimmed(),
                          int(errorCode(e.getStatus()->getErrors())));
}

int bytesPerChar(unsigned charSet) {
    switch (charSet & 0xFF) {
    case 3:
        return 3; // UNICODE_FSS
    case 4:
        return 4; // UTF8
    default:
        return 1;
    }
}

constexpr int octets = 1;
constexpr int utf8 = 4;

QString cutToChars(const QString& text, int chars) {
    int seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (seen == chars)
            return text.left(i);
        if (text[i].isHighSurrogate() && i + 1 < text.size())
            ++i;
        ++seen;
    }
    return text;
}

QDate fromIscDate(ISC_DATE d) {
    return QDate::fromJulianDay(qint64(d) + 2400001);
}
ISC_DATE toIscDate(const QDate& d) {
    return ISC_DATE(d.toJulianDay() - 2400001);
}

// Prepared statements by text, least recently used first out: statements that repeat stay
// prepared however many one-off statements pass through.
class StatementCache {
public:
    static constexpr int Capacity = 200;

    IStatement* Find(const QString& sql) {
        auto it = entries_.find(sql);
        if (it == entries_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second.pos);
        return it->second.statement;
    }
    // Keeps s; returns the statement it pushed out (to be released), or null.
    IStatement* Insert(const QString& sql, IStatement* s) {
        order_.push_front(sql);
        entries_.emplace(sql, Entry{s, order_.begin()});
        if (int(entries_.size()) <= Capacity)
            return nullptr;
        auto last = entries_.find(order_.back());
        IStatement* out = last->second.statement;
        entries_.erase(last);
        order_.pop_back();
        return out;
    }
    void Remove(const QString& sql) {
        auto it = entries_.find(sql);
        if (it == entries_.end())
            return;
        order_.erase(it->second.pos);
        entries_.erase(it);
    }
    // Hands every statement to f and forgets them all.
    template <class F> void Clear(F f) {
        for (auto& [sql, e] : entries_)
            f(e.statement);
        entries_.clear();
        order_.clear();
    }

private:
    struct Entry {
        IStatement* statement;
        std::list<QString>::iterator pos;
    };
    std::unordered_map<QString, Entry> entries_;
    std::list<QString> order_; // most recently used first
};

} // namespace

// ---------------------------------------------------------------------------------------------

class TSQLConnection::Impl {
public:
    struct Tx {
        quint64 handle;
        ITransaction* tra;
    };

    TSQLConnection* owner;
    mutable QRecursiveMutex mutex;
    IAttachment* att = nullptr;
    std::mutex attLock; // att changes under it too, so another thread may cancel through it
    std::atomic<quint64> statementsRun{0};
    quint64 watched = 0; // under attLock: the statement CancelOperation saw
    QElapsedTimer watchedSince;
    QVector<Tx> stack;
    StatementCache statements;
    // Implicit reads (and the prepares of implicit statements) share one read-only
    // read-committed transaction, started on first need and kept: each read still sees what is
    // committed when it runs, and Firebird keeps such a transaction at no cost to others.
    ITransaction* reader = nullptr;
    quint64 prepares = 0;
    QHash<QString, QStringList> primaryKeys;

    explicit Impl(TSQLConnection* o) : owner(o) {}

    bool ddlPending = false;   // DDL ran in an explicit transaction not yet ended
    QElapsedTimer metadataAge; // since cached statements and keys started to be gathered

    bool abandoned = false;  // the socket is closed; the handles wait to be released
    bool committing = false; // an implicit statement's commit was sent

    void open();
    void close();
    void forgetMetadata();
    void abandon();        // the server is gone: close the socket, so no later call waits for it
    void dropAttachment(); // after the server went away: forget everything, no server calls
    // Runs f; when f found that the server had dropped the attachment before f could change
    // anything, connects again and runs f once more.
    template <class F> auto reconnecting(F f) -> decltype(f());
    bool answers(); // false when the server has dropped the attachment (it is then forgotten)
    // lockTimeout: seconds to wait for a locked row, 0 none, -1 the owner's LockTimeout.
    ITransaction* startTx(Status& st, bool readOnly, int lockTimeout = -1);
    ITransaction* readTx(Status& st);
    void endReader();
    EDatabaseError error(const FbException& e) const; // e, naming this connection's database
    void fail(const FbException& e);
    IStatement* prepare(Status& st, ITransaction* tra, const QString& fbSql, bool& cached);
    // count: ask for the number of rows a statement without output changed (a request).
    TSQLResult run(Status& st, ITransaction* tra, IStatement* stmt, const QStringList& names,
                   const TParams& params, bool count = true);
    TSQLResult execute(const QString& sql, const TParams& params, bool count = true);
    QVector<TFieldMeta> describeSql(const QString& sql);
    QStringList primaryKeyColumns(const QString& tableName);
    void endTx(int index, bool commit);

    // The bound of CallTimeout: f runs watched; when the bound passes first, the attachment is
    // dropped and EDatabaseTimeout raised, whatever f did. bounded ends a transaction or the
    // attachment within EndTimeout and drops the attachment quietly when that passes.
    template <class F> auto bounded(F f) -> decltype(f());
    template <class F> void boundedEnd(F f);
    int connectTimeout() const; // ConnectTimeout, or CallTimeout when shorter
    // Attaches within connectTimeout() as a whole, or raises EDatabaseTimeout.
    IAttachment* attach(const QByteArray& database, const QByteArray& dpb);
    EDatabaseTimeout timeoutError(int seconds) const;
    void throwIfAttachTimedOut(const QElapsedTimer& attaching) const;
    std::function<void()> interruption(); // cancels the running statement (may wait)
    void forceEnd();                      // closes the socket, which ends any wait at once
    TCallWatchdog watchdog{[this] { return interruption(); }, [this] { forceEnd(); },
                           std::chrono::seconds(1)}; // last: its thread stops first
};

// An attach on a thread of its own, which the caller stops waiting for at the connect bound;
// the socket it opened is then shut down, which ends its wait. The attaches to one server port
// take turns, so that socket is this attach's alone. An attach that ends after the bound all the
// same has its attachment closed at once, without waiting for the server.
IAttachment* TSQLConnection::Impl::attach(const QByteArray& database, const QByteArray& dpb) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeout());
    const int port = FirebirdServerPort(QString::fromUtf8(database));
    const TAttachTurn turn(port, deadline); // until the sockets of a stalled attach are cut
    if (!turn.Held())
        throw timeoutError(connectTimeout());
    const TSocketSnapshot before;
    auto attached = std::make_shared<IAttachment*>(nullptr);
    const auto outcome = AbandonableCall::Run(
        [attached, database, dpb] {
            try {
                Status st;
                FbRef<IProvider> provider(master()->getDispatcher());
                *attached = provider->attachDatabase(
                    &st, database.constData(), unsigned(dpb.size()),
                    reinterpret_cast<const unsigned char*>(dpb.constData()));
            } catch (const FbException& e) {
                throw toError(e);
            }
        },
        [attached] {
            try {
                Status st;
                (*attached)->cancelOperation(&st, fb_cancel_abort);
            } catch (const FbException&) {
            }
            (*attached)->release();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                              std::chrono::steady_clock::now()));
    if (outcome == AbandonableCall::TOutcome::Abandoned)
        before.ShutDownNewTo(port);
    if (outcome != AbandonableCall::TOutcome::Ended)
        throw timeoutError(connectTimeout());
    return *attached;
}

void TSQLConnection::Impl::open() {
    if (att) {
        if (stack.isEmpty() && metadataAge.hasExpired(owner->MetadataLifetime))
            forgetMetadata();
        return;
    }
    if (owner->BeforeConnect)
        owner->BeforeConnect();
    QElapsedTimer attaching;
    attaching.start();
    try {
        QByteArray dpbBytes;
        {
            Status st;
            FbRef<IXpbBuilder> dpb(
                master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
            dpb->insertString(
                &st, isc_dpb_user_name,
                owner->Params.Value(QStringLiteral("User_Name")).toUtf8().constData());
            dpb->insertString(&st, isc_dpb_password,
                              owner->Params.Value(QStringLiteral("Password")).toUtf8().constData());
            dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
            dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
            dpb->insertInt(&st, isc_dpb_connect_timeout, connectTimeout());
            dpbBytes = QByteArray(reinterpret_cast<const char*>(dpb->getBuffer(&st)),
                                  qsizetype(dpb->getBufferLength(&st)));
        }
        IAttachment* attached =
            attach(owner->Params.Value(QStringLiteral("Database")).toUtf8(), dpbBytes);
        std::lock_guard g(attLock);
        att = attached;
        metadataAge.start();
    } catch (const EDatabaseTimeout&) {
        throw;
    } catch (EDatabaseError& e) {
        throwIfAttachTimedOut(attaching);
        e.Role = owner->Role;
        throw;
    } catch (const FbException& e) {
        throw error(e);
    }
    // The call's bound passed while it connected, with nothing to cancel yet: the call ends
    // here instead of going on unwatched over the new attachment.
    if (watchdog.Expired()) {
        dropAttachment();
        throw timeoutError(owner->CallTimeout);
    }
}

void Status::checkException(Status* status) {
    if (status->dirty && (status->getState() & IStatus::STATE_ERRORS)) {
        if (status->connection_ && isLostConnection(errorCode(status->getErrors())))
            status->connection_->abandon();
        ThrowStatusWrapper::checkException(status);
    }
}

// Releasing a handle (or detaching) over a connection whose server side is gone waits for an
// answer without a time limit; with the socket closed, every later call fails at once.
void TSQLConnection::Impl::abandon() {
    std::lock_guard g(attLock);
    if (!att || abandoned)
        return;
    abandoned = true;
    try {
        Status st;
        att->cancelOperation(&st, fb_cancel_abort);
    } catch (const FbException&) {
    }
}

template <class F> auto TSQLConnection::Impl::reconnecting(F f) -> decltype(f()) {
    // Only an attachment made before this call, with no explicit transaction that would be lost
    // with it; and not when a commit was sent, whose outcome is then unknown.
    const bool earlier = att != nullptr && stack.isEmpty();
    committing = false;
    try {
        return f();
    } catch (const EDatabaseError&) {
        // A dropped attachment does not always say so first: a cursor whose close was still
        // on its way, for one, fails as if it were open. The server is asked when in doubt.
        // A call whose bound passed is not tried again.
        if (!earlier || committing || watchdog.Expired() || (att && answers()))
            throw;
    }
    return f();
}

bool TSQLConnection::Impl::answers() {
    try {
        Status st(this);
        att->ping(&st);
        return true;
    } catch (const FbException&) {
        if (!abandoned)
            return true;
        dropAttachment();
        return false;
    }
}

void TSQLConnection::Impl::dropAttachment() {
    abandon();
    for (Tx& t : stack)
        t.tra->release();
    stack.clear();
    if (reader)
        reader->release();
    reader = nullptr;
    statements.Clear([](IStatement* s) { s->release(); });
    primaryKeys.clear();
    ddlPending = false;
    std::lock_guard g(attLock);
    if (att)
        att->release();
    att = nullptr;
    abandoned = false;
}

void TSQLConnection::Impl::close() {
    if (!att)
        return;
    try {
        Status st(this);
        while (!stack.isEmpty()) {
            Tx t = stack.takeLast();
            try {
                t.tra->rollback(&st);
            } catch (const FbException&) {
                t.tra->release();
            }
        }
        forgetMetadata();
        // Kept alive until att is cleared: the watchdog may cancel through att until then.
        FbRef<IAttachment> detaching(att);
        att->addRef();
        att->detach(&st);
        std::lock_guard g(attLock);
        att = nullptr;
    } catch (const FbException&) {
        // The server may be gone; the attachment is released either way.
    }
    dropAttachment();
}

// Cached statements keep the shape tables had when they were prepared (and keep DROP from
// running); cached keys may have changed too. The reader starts afresh with them.
void TSQLConnection::Impl::forgetMetadata() {
    Status st(this);
    statements.Clear([&st](IStatement* s) {
        try {
            s->free(&st);
        } catch (const FbException&) {
            s->release();
        }
    });
    primaryKeys.clear();
    endReader();
    metadataAge.start();
}

EDatabaseError TSQLConnection::Impl::error(const FbException& e) const {
    EDatabaseError err = toError(e);
    err.Role = owner->Role;
    return err;
}

void TSQLConnection::Impl::fail(const FbException& e) {
    EDatabaseError err = error(e);
    if (isLostConnection(err.ErrorCode) || abandoned)
        dropAttachment();
    throw err;
}

ITransaction* TSQLConnection::Impl::startTx(Status& st, bool readOnly, int lockTimeout) {
    FbRef<IXpbBuilder> tpb(
        master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
    tpb->insertTag(&st, readOnly ? isc_tpb_read : isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
    if (lockTimeout == 0) {
        tpb->insertTag(&st, isc_tpb_nowait);
    } else {
        const int own = lockTimeout < 0 ? owner->LockTimeout : lockTimeout;
        tpb->insertTag(&st, isc_tpb_wait);
        tpb->insertInt(&st, isc_tpb_lock_timeout,
                       own > 0 ? own : TSQLConnection::DefaultLockTimeout);
    }
    return att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
}

ITransaction* TSQLConnection::Impl::readTx(Status& st) {
    if (!reader)
        reader = startTx(st, true);
    return reader;
}

void TSQLConnection::Impl::endReader() {
    if (!reader)
        return;
    try {
        Status st(this);
        reader->commit(&st);
    } catch (const FbException&) {
        reader->release();
    }
    reader = nullptr;
}

IStatement* TSQLConnection::Impl::prepare(Status& st, ITransaction* tra, const QString& fbSql,
                                          bool& cached) {
    if (IStatement* s = statements.Find(fbSql)) {
        cached = true;
        return s;
    }
    QByteArray text = fbSql.toUtf8();
    ++prepares;
    IStatement* s = att->prepare(&st, tra, text.size(), text.constData(), 3,
                                 IStatement::PREPARE_PREFETCH_METADATA);
    unsigned type = s->getType(&st);
    bool cacheable = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_insert ||
                     type == isc_info_sql_stmt_update || type == isc_info_sql_stmt_delete ||
                     type == isc_info_sql_stmt_exec_procedure ||
                     type == isc_info_sql_stmt_select_for_upd;
    cached = cacheable;
    if (cacheable)
        if (IStatement* old = statements.Insert(fbSql, s))
            old->release();
    return s;
}

namespace {

// Builds the input message from the parameter values; each value travels in its own type
// and the server converts it to the parameter's.
class InputMessage {
public:
    InputMessage(Status& st, IAttachment* att, ITransaction* tra, IStatement* stmt,
                 const QVector<Variant>& values) {
        FbRef<IMessageMetadata> in(stmt->getInputMetadata(&st));
        unsigned count = in->getCount(&st);
        if (count != unsigned(values.size()))
            throw EDatabaseError(QStringLiteral("O comando espera %1 parâmetros, %2 recebidos")
                                     .arg(count)
                                     .arg(values.size()));
        if (count == 0)
            return;
        FbRef<IMetadataBuilder> b(in->getBuilder(&st));
        QVector<QByteArray> texts(static_cast<qsizetype>(count));
        for (unsigned i = 0; i < count; ++i) {
            const Variant& v = values[int(i)];
            unsigned type = in->getType(&st, i);
            if (v.IsEmptyOrNull() || type == SQL_BLOB)
                continue;
            auto set = [&](unsigned t, unsigned len, int scale = 0, unsigned charSet = 0) {
                b->setType(&st, i, t | 1);
                b->setSubType(&st, i, 0);
                b->setLength(&st, i, len);
                b->setScale(&st, i, scale);
                b->setCharSet(&st, i, charSet);
            };
            switch (v.Type()) {
            case TVarType::Integer:
                set(SQL_INT64, 8);
                break;
            case TVarType::Decimal:
                set(SQL_INT64, 8, -v.Get<TDecimal>()->Scale);
                break;
            case TVarType::Float:
                set(SQL_DOUBLE, 8);
                break;
            case TVarType::Boolean:
                set(SQL_BOOLEAN, 1);
                break;
            case TVarType::Date:
                set(SQL_TYPE_DATE, 4);
                break;
            case TVarType::Time:
                set(SQL_TYPE_TIME, 4);
                break;
            case TVarType::TimeStamp:
                set(SQL_TIMESTAMP, 8);
                break;
            case TVarType::Bytes:
                texts[int(i)] = *v.Get<QByteArray>();
                set(SQL_VARYING, varyingLength(texts[int(i)], i), 0, octets);
                break;
            default:
                texts[int(i)] = v.ToString().toUtf8();
                set(SQL_VARYING, varyingLength(texts[int(i)], i), 0, utf8);
                break;
            }
        }
        meta_.reset(b->getMetadata(&st));
        buffer_.resize(int(meta_->getMessageLength(&st)));
        std::memset(buffer_.data(), 0, size_t(buffer_.size()));
        for (unsigned i = 0; i < count; ++i) {
            const Variant& v = values[int(i)];
            unsigned char* p =
                reinterpret_cast<unsigned char*>(buffer_.data()) + meta_->getOffset(&st, i);
            short* null = reinterpret_cast<short*>(buffer_.data() + meta_->getNullOffset(&st, i));
            *null = v.IsEmptyOrNull() ? -1 : 0;
            if (*null)
                continue;
            switch (meta_->getType(&st, i) & ~1u) {
            case SQL_INT64: {
                qint64 u = v.Type() == TVarType::Decimal ? v.Get<TDecimal>()->Units : v.ToInt64();
                std::memcpy(p, &u, 8);
                break;
            }
            case SQL_DOUBLE: {
                double d = v.ToDouble();
                std::memcpy(p, &d, 8);
                break;
            }
            case SQL_BOOLEAN:
                *p = v.ToBool() ? 1 : 0;
                break;
            case SQL_TYPE_DATE: {
                ISC_DATE d = toIscDate(v.ToDate());
                std::memcpy(p, &d, 4);
                break;
            }
            case SQL_TYPE_TIME: {
                ISC_TIME t = v.ToTime().Fractions;
                std::memcpy(p, &t, 4);
                break;
            }
            case SQL_TIMESTAMP: {
                TTimeStamp ts = v.ToTimeStamp();
                ISC_TIMESTAMP t{toIscDate(ts.Date), ts.Time.Fractions};
                std::memcpy(p, &t, 8);
                break;
            }
            case SQL_VARYING: {
                const QByteArray& t = texts[int(i)];
                quint16 len = quint16(t.size());
                std::memcpy(p, &len, 2);
                std::memcpy(p + 2, t.constData(), size_t(t.size()));
                break;
            }
            case SQL_BLOB: {
                QByteArray data = v.ToBytes();
                ISC_QUAD id;
                FbRef<IBlob> blob(att->createBlob(&st, tra, &id, 0, nullptr));
                for (qsizetype off = 0; off < data.size(); off += 32768) {
                    unsigned n = unsigned(std::min<qsizetype>(32768, data.size() - off));
                    blob->putSegment(&st, n, data.constData() + off);
                }
                blob->close(&st);
                blob.release();
                std::memcpy(p, &id, sizeof id);
                break;
            }
            default:
                throw EDatabaseError(QStringLiteral("Tipo de parâmetro não suportado"));
            }
        }
    }

    IMessageMetadata* meta() const { return meta_.get(); }

    // A VARCHAR message field holds at most 32765 bytes; its 16-bit length would wrap and
    // store a different value.
    static unsigned varyingLength(const QByteArray& value, unsigned index) {
        constexpr qsizetype maxVarying = 32765;
        if (value.size() > maxVarying)
            throw EDatabaseError(
                QStringLiteral("O valor do parâmetro %1 tem %2 bytes, acima do limite de %3")
                    .arg(index + 1)
                    .arg(value.size())
                    .arg(maxVarying));
        return std::max<unsigned>(1, unsigned(value.size()));
    }
    void* data() { return buffer_.isEmpty() ? nullptr : buffer_.data(); }

private:
    FbRef<IMessageMetadata> meta_;
    QByteArray buffer_;
};

TFieldMeta describe(Status& st, IMessageMetadata* m, unsigned i) {
    TFieldMeta f;
    f.Name = QString::fromUtf8(m->getAlias(&st, i));
    f.FieldName = QString::fromUtf8(m->getField(&st, i));
    f.RelationName = QString::fromUtf8(m->getRelation(&st, i));
    f.Nullable = m->isNullable(&st, i);
    unsigned type = m->getType(&st, i) & ~1u;
    int scale = m->getScale(&st, i);
    int sub = m->getSubType(&st, i);
    unsigned len = m->getLength(&st, i);
    unsigned cs = m->getCharSet(&st, i);
    bool exact = scale < 0 || sub == 1 || sub == 2;
    switch (type) {
    case SQL_SHORT:
        f.DataType = exact ? TFieldType::ftFMTBcd : TFieldType::ftSmallint;
        break;
    case SQL_LONG:
        f.DataType = exact ? TFieldType::ftFMTBcd : TFieldType::ftInteger;
        break;
    case SQL_INT64:
        f.DataType = exact ? TFieldType::ftFMTBcd : TFieldType::ftLargeint;
        break;
    case SQL_FLOAT:
        f.DataType = TFieldType::ftSingle;
        break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        f.DataType = TFieldType::ftFloat;
        break;
    case SQL_TEXT:
        f.DataType = (cs & 0xFF) == octets ? TFieldType::ftBytes : TFieldType::ftFixedChar;
        f.Size = int(len) / bytesPerChar(cs);
        break;
    case SQL_VARYING:
        f.DataType = (cs & 0xFF) == octets ? TFieldType::ftVarBytes : TFieldType::ftString;
        f.Size = int(len) / bytesPerChar(cs);
        break;
    case SQL_TYPE_DATE:
        f.DataType = TFieldType::ftDate;
        break;
    case SQL_TYPE_TIME:
        f.DataType = TFieldType::ftTime;
        break;
    case SQL_TIMESTAMP:
        f.DataType = TFieldType::ftTimeStamp;
        break;
    case SQL_BLOB:
        f.DataType = sub == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
        break;
    case SQL_BOOLEAN:
        f.DataType = TFieldType::ftBoolean;
        break;
    default:
        f.DataType = TFieldType::ftUnknown;
        break;
    }
    if (f.DataType == TFieldType::ftFMTBcd) {
        f.Scale = -scale;
        f.Size = int(len); // the bytes of the integer that holds it: its range
    }
    return f;
}

QByteArray readBlob(Status& st, IAttachment* att, ITransaction* tra, ISC_QUAD id) {
    FbRef<IBlob> blob(att->openBlob(&st, tra, &id, 0, nullptr));
    QByteArray data;
    char chunk[32768];
    for (;;) {
        unsigned got = 0;
        int rc = blob->getSegment(&st, sizeof chunk, chunk, &got);
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
            data.append(chunk, got);
        else
            break;
    }
    blob->close(&st);
    blob.release();
    return data;
}

Variant readValue(Status& st, IAttachment* att, ITransaction* tra, IMessageMetadata* m, unsigned i,
                  const TFieldMeta& f, const unsigned char* buf) {
    if (*reinterpret_cast<const short*>(buf + m->getNullOffset(&st, i)))
        return Variant::Null();
    const unsigned char* p = buf + m->getOffset(&st, i);
    unsigned type = m->getType(&st, i) & ~1u;
    auto integer = [&]() -> qint64 {
        switch (type) {
        case SQL_SHORT: {
            qint16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case SQL_LONG: {
            qint32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            qint64 v;
            std::memcpy(&v, p, 8);
            return v;
        }
        }
    };
    switch (f.DataType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return Variant(integer());
    case TFieldType::ftFMTBcd:
        return Variant(TDecimal{integer(), f.Scale});
    case TFieldType::ftSingle: {
        float v;
        std::memcpy(&v, p, 4);
        return Variant(double(v));
    }
    case TFieldType::ftFloat: {
        double v;
        std::memcpy(&v, p, 8);
        return Variant(v);
    }
    case TFieldType::ftFixedChar:
        return Variant(cutToChars(
            TextFromUtf8(QByteArrayView(reinterpret_cast<const char*>(p), m->getLength(&st, i))),
            f.Size));
    case TFieldType::ftBytes:
        return Variant(QByteArray(reinterpret_cast<const char*>(p), m->getLength(&st, i)));
    case TFieldType::ftString:
    case TFieldType::ftVarBytes: {
        quint16 len;
        std::memcpy(&len, p, 2);
        QByteArray raw(reinterpret_cast<const char*>(p + 2), len);
        return f.DataType == TFieldType::ftString ? Variant(TextFromUtf8(raw)) : Variant(raw);
    }
    case TFieldType::ftDate: {
        ISC_DATE d;
        std::memcpy(&d, p, 4);
        return Variant(fromIscDate(d));
    }
    case TFieldType::ftTime: {
        ISC_TIME t;
        std::memcpy(&t, p, 4);
        return Variant(TTime{t});
    }
    case TFieldType::ftTimeStamp: {
        ISC_TIMESTAMP t;
        std::memcpy(&t, p, 8);
        return Variant(TTimeStamp{fromIscDate(t.timestamp_date), TTime{t.timestamp_time}});
    }
    case TFieldType::ftMemo:
    case TFieldType::ftBlob: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        QByteArray data = readBlob(st, att, tra, id);
        return f.DataType == TFieldType::ftMemo ? Variant(TextFromUtf8(data)) : Variant(data);
    }
    case TFieldType::ftBoolean:
        return Variant(*p != 0);
    case TFieldType::ftUnknown:
    case TFieldType::ftDataSet:
        break;
    }
    throw EDatabaseError(QStringLiteral("Tipo de coluna não suportado em %1").arg(f.Name));
}

QVector<Variant> bindValues(const QStringList& names, const TParams& params) {
    QVector<Variant> values;
    values.reserve(names.size());
    int positional = 0;
    for (const QString& n : names) {
        if (n.isEmpty()) {
            if (positional >= params.Count())
                throw EDatabaseError(
                    QStringLiteral("O comando espera mais parâmetros do que os recebidos"));
            values << params[positional++].Value;
        } else {
            values << params.ParamByName(n).Value;
        }
    }
    return values;
}

} // namespace

TSQLResult TSQLConnection::Impl::run(Status& st, ITransaction* tra, IStatement* stmt,
                                     const QStringList& names, const TParams& params, bool count) {
    InputMessage input(st, att, tra, stmt, bindValues(names, params));
    TSQLResult result;
    FbRef<IMessageMetadata> out(stmt->getOutputMetadata(&st));
    unsigned cols = out->getCount(&st);
    for (unsigned i = 0; i < cols; ++i)
        result.Fields << describe(st, out.get(), i);
    QByteArray buf(int(out->getMessageLength(&st)), '\0');
    auto readRow = [&] {
        TRow row;
        row.reserve(int(cols));
        for (unsigned i = 0; i < cols; ++i)
            row << readValue(st, att, tra, out.get(), i, result.Fields[int(i)],
                             reinterpret_cast<const unsigned char*>(buf.constData()));
        result.Rows << row;
    };
    if (stmt->getFlags(&st) & IStatement::FLAG_HAS_CURSOR) {
        FbRef<IResultSet> rs(stmt->openCursor(&st, tra, input.meta(), input.data(), out.get(), 0));
        while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK)
            readRow();
        rs->close(&st);
        rs.release();
    } else {
        stmt->execute(&st, tra, input.meta(), input.data(), cols ? out.get() : nullptr,
                      cols ? buf.data() : nullptr);
        // The count is a request of its own: not asked of statements that change no rows, nor
        // of those that return their row (RETURNING), whose caller reads what they hit from it.
        const unsigned type = stmt->getType(&st);
        if (cols)
            readRow();
        else if (count && type != isc_info_sql_stmt_ddl &&
                 type != isc_info_sql_stmt_set_generator && type != isc_info_sql_stmt_savepoint)
            result.RowsAffected = qint64(stmt->getAffectedRecords(&st));
    }
    return result;
}

void TSQLConnection::Impl::endTx(int index, bool commit) {
    if (ddlPending) { // statements prepared inside it saw the tables as they were before
        ddlPending = false;
        forgetMetadata();
    }
    Status st(this);
    while (stack.size() > index + 1) { // roll back everything started after it
        Tx t = stack.takeLast();
        try {
            t.tra->rollback(&st);
        } catch (const FbException&) {
            t.tra->release();
        }
    }
    Tx t = stack.takeLast();
    try {
        if (commit)
            t.tra->commit(&st);
        else
            t.tra->rollback(&st);
    } catch (const FbException& e) {
        if (commit) {
            // A failed commit leaves the transaction open: roll it back so nothing is half-kept.
            try {
                t.tra->rollback(&st);
            } catch (const FbException&) {
                t.tra->release();
            }
        } else {
            t.tra->release();
        }
        fail(e);
    }
}

TSQLResult TSQLConnection::Impl::execute(const QString& sql, const TParams& params, bool count) {
    if (owner->BeforeExecute)
        owner->BeforeExecute(sql);
    open();
    ++statementsRun;
    TParsedSql parsed = ParseSqlParams(sql);
    try {
        Status st(this);
        const bool implicit = stack.isEmpty();
        // Without an explicit transaction the statement is prepared in the reader, which also
        // runs it when it only reads; one that writes gets a transaction of its own. The
        // monitoring tables show a snapshot taken once per transaction: a read of them starts
        // the reader afresh, so that it sees the server as it is now.
        if (implicit && parsed.Text.contains(QLatin1String("MON$"), Qt::CaseInsensitive))
            endReader();
        ITransaction* tra = implicit ? readTx(st) : stack.back().tra;
        bool cached = false;
        IStatement* stmt = prepare(st, tra, parsed.Text, cached);
        FbRef<IStatement> uncached(cached ? nullptr : stmt);
        unsigned type = stmt->getType(&st);
        if (type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback) {
            if (!implicit)
                endTx(int(stack.size()) - 1, type == isc_info_sql_stmt_commit);
            return {};
        }
        const bool ddl = type == isc_info_sql_stmt_ddl; // SET GENERATOR is a type of its own
        if (ddl) {
            forgetMetadata();
            ddlPending = !implicit; // its changes show once its transaction ends
        }
        FbRef<ITransaction> own;
        if (implicit && type != isc_info_sql_stmt_select) {
            own.reset(startTx(st, false));
            tra = own.get();
        }
        try {
            TSQLResult r = run(st, tra, stmt, parsed.Names, params, count);
            if (own.get()) {
                committing = true;
                own->commit(&st);
                own.release();
                if (ddl)
                    endReader(); // reads see the new shapes from a fresh transaction
            }
            return r;
        } catch (const FbException&) {
            if (cached) { // a failed statement is prepared afresh next time
                statements.Remove(parsed.Text);
                stmt->release();
            }
            if (own.get()) {
                try {
                    own->rollback(&st);
                    own.release();
                } catch (const FbException&) {
                }
            }
            throw;
        }
    } catch (const FbException& e) {
        fail(e);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Bounded calls

// An attachment being made has nothing to cancel yet: the connect bound ends the wait for it.
int TSQLConnection::Impl::connectTimeout() const {
    return owner->CallTimeout > 0 ? std::min(owner->ConnectTimeout, owner->CallTimeout)
                                  : owner->ConnectTimeout;
}

std::function<void()> TSQLConnection::Impl::interruption() {
    std::lock_guard g(attLock);
    if (!att)
        return {}; // connecting: the connect bound ends the wait for the attach
    att->addRef(); // the call may drop the attachment while the cancellation waits
    IAttachment* watched = att;
    return [watched] {
        try {
            Status st;
            watched->cancelOperation(&st, fb_cancel_raise);
        } catch (const FbException&) {
        }
        watched->release();
    };
}

void TSQLConnection::Impl::forceEnd() {
    std::lock_guard g(attLock);
    if (!att)
        return;
    try {
        Status st;
        att->cancelOperation(&st, fb_cancel_abort);
    } catch (const FbException&) {
    }
}

EDatabaseTimeout TSQLConnection::Impl::timeoutError(int seconds) const {
    EDatabaseTimeout timeout(QStringLiteral("o servidor não respondeu em %1 s").arg(seconds),
                             int(isc_net_read_err));
    timeout.Role = owner->Role;
    return timeout;
}

// An attach that failed once its connect time-out had passed got no answer: the client library
// says "connection rejected", but nothing was rejected. Bounded connections say what happened.
void TSQLConnection::Impl::throwIfAttachTimedOut(const QElapsedTimer& attaching) const {
    constexpr qint64 timerSlackMs = 50;
    if (owner->CallTimeout > 0 && attaching.elapsed() >= connectTimeout() * 1000 - timerSlackMs)
        throw timeoutError(connectTimeout());
}

template <class F> auto TSQLConnection::Impl::bounded(F f) -> decltype(f()) {
    const int seconds = owner->CallTimeout;
    TCallWatchdog::TWatch watch = watchdog.Watch(std::chrono::seconds(seconds));
    const auto expired = [&] {
        if (!watch.Disarm())
            return;
        dropAttachment();
        throw timeoutError(seconds);
    };
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            expired();
        } else {
            auto result = f();
            expired(); // an answer after the bound is not taken: the attachment is gone
            return result;
        }
    } catch (const EDatabaseTimeout&) {
        throw;
    } catch (...) {
        expired();
        throw;
    }
}

template <class F> void TSQLConnection::Impl::boundedEnd(F f) {
    const int seconds =
        owner->CallTimeout > 0 ? std::min(owner->CallTimeout, int(TSQLConnection::EndTimeout)) : 0;
    // Nothing to cancel: what is not answered in time ends with the attachment.
    TCallWatchdog::TWatch watch = watchdog.Watch(std::chrono::seconds(seconds), false);
    try {
        f();
    } catch (...) {
        if (!watch.Disarm())
            throw;
        dropAttachment(); // its transactions end on the server with it
        return;
    }
    if (watch.Disarm())
        dropAttachment();
}

// ---------------------------------------------------------------------------------------------

bool IsConnectionFailure(const EDatabaseError& e) {
    return isLostConnection(e.ErrorCode) || among(unreachableCodes, e.ErrorCode);
}

bool IsLockConflict(const EDatabaseError& e) {
    // Read committed reports a wait given up, and a row changed by a transaction that committed
    // while the statement waited, as an update conflict under the code of a deadlock.
    return e.ErrorCode == isc_deadlock || e.ErrorCode == isc_update_conflict ||
           e.ErrorCode == isc_lock_conflict || e.ErrorCode == isc_lock_timeout;
}

TTransactionDesc NewTransactionDesc(quint32 idBound) {
    TTransactionDesc desc;
    desc.TransactionID = QRandomGenerator::global()->bounded(idBound);
    desc.IsolationLevel = xilREADCOMMITTED;
    return desc;
}

TSQLConnection::TSQLConnection() : d(std::make_unique<Impl>(this)) {}

TSQLConnection::~TSQLConnection() {
    QMutexLocker lock(&d->mutex);
    d->boundedEnd([&] { d->close(); });
}

void TSQLConnection::Open() {
    QMutexLocker lock(&d->mutex);
    d->bounded([&] { d->open(); });
}

void TSQLConnection::Close() {
    QMutexLocker lock(&d->mutex);
    d->boundedEnd([&] { d->close(); });
}

void TSQLConnection::CancelOperation(int busyMs) {
    if (d->mutex.try_lock()) { // idle: a cancellation would hit its next statement instead
        d->mutex.unlock();
        return;
    }
    std::lock_guard g(d->attLock);
    if (!d->att)
        return;
    if (busyMs > 0) {
        const quint64 running = d->statementsRun;
        if (running != d->watched || !d->watchedSince.isValid()) {
            d->watched = running;
            d->watchedSince.start();
            return;
        }
        if (!d->watchedSince.hasExpired(busyMs))
            return;
    }
    try {
        Status st;
        d->att->cancelOperation(&st, fb_cancel_raise);
    } catch (const FbException&) {
        // nothing was running
    }
}

bool TSQLConnection::Connected() const {
    QMutexLocker lock(&d->mutex);
    return d->att != nullptr;
}

TTransactionGuard TSQLConnection::StartTransaction(TTransactionDesc& desc) {
    QMutexLocker lock(&d->mutex);
    d->bounded([&] {
        d->reconnecting([&] {
            d->open();
            try {
                Status st(d.get());
                ITransaction* tra = d->startTx(st, false, desc.LockTimeout);
                desc.Handle = nextHandle++;
                d->stack.append({desc.Handle, tra});
            } catch (const FbException& e) {
                d->fail(e);
            }
        });
    });
    return TTransactionGuard(this, desc.Handle);
}

namespace {
int indexOf(const QVector<TSQLConnection::Impl::Tx>& stack, quint64 handle) {
    for (int i = 0; i < stack.size(); ++i)
        if (stack[i].handle == handle)
            return i;
    return -1;
}
} // namespace

void TSQLConnection::Commit(const TTransactionDesc& desc) {
    QMutexLocker lock(&d->mutex);
    int i = indexOf(d->stack, desc.Handle);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("A transação não está ativa"));
    if (i != d->stack.size() - 1)
        throw EDatabaseError(QStringLiteral(
            "A transação não é a mais recente; uma transação posterior ainda está aberta"));
    d->bounded([&] { d->endTx(i, true); });
}

void TSQLConnection::Rollback(const TTransactionDesc& desc) {
    QMutexLocker lock(&d->mutex);
    int i = indexOf(d->stack, desc.Handle);
    if (i < 0)
        return; // already ended, or lost with its connection
    d->boundedEnd([&] { d->endTx(i, false); });
}

quint64 TSQLConnection::Prepares() const {
    QMutexLocker lock(&d->mutex);
    return d->prepares;
}

bool TSQLConnection::InTransaction() const {
    QMutexLocker lock(&d->mutex);
    return !d->stack.isEmpty();
}

bool TSQLConnection::IsTransactionActive(quint64 handle) const {
    QMutexLocker lock(&d->mutex);
    return indexOf(d->stack, handle) >= 0;
}

qint64 TSQLConnection::ExecuteDirect(const QString& sql) {
    return Execute(sql).RowsAffected;
}

TSQLResult TSQLConnection::Execute(const QString& sql, const TParams& params) {
    QMutexLocker lock(&d->mutex);
    return d->bounded([&] { return d->reconnecting([&] { return d->execute(sql, params); }); });
}

void TSQLConnection::ExecuteUncounted(const QString& sql, const TParams& params) {
    QMutexLocker lock(&d->mutex);
    d->bounded([&] { d->reconnecting([&] { d->execute(sql, params, false); }); });
}

QVector<TFieldMeta> TSQLConnection::Describe(const QString& sql) {
    QMutexLocker lock(&d->mutex);
    return d->bounded([&] { return d->reconnecting([&] { return d->describeSql(sql); }); });
}

QVector<TFieldMeta> TSQLConnection::Impl::describeSql(const QString& sql) {
    open();
    TParsedSql parsed = ParseSqlParams(sql);
    try {
        Status st(this);
        ITransaction* tra = stack.isEmpty() ? readTx(st) : stack.back().tra;
        bool cached = false;
        IStatement* stmt = prepare(st, tra, parsed.Text, cached);
        FbRef<IStatement> uncached(cached ? nullptr : stmt);
        FbRef<IMessageMetadata> out(stmt->getOutputMetadata(&st));
        QVector<TFieldMeta> fields;
        for (unsigned i = 0, n = out->getCount(&st); i < n; ++i)
            fields << describe(st, out.get(), i);
        return fields;
    } catch (const FbException& e) {
        fail(e);
    }
    return {};
}

QStringList TSQLConnection::PrimaryKeyColumns(const QString& tableName) {
    QMutexLocker lock(&d->mutex);
    return d->bounded(
        [&] { return d->reconnecting([&] { return d->primaryKeyColumns(tableName); }); });
}

QStringList TSQLConnection::Impl::primaryKeyColumns(const QString& tableName) {
    open();
    auto it = primaryKeys.constFind(tableName);
    if (it != primaryKeys.constEnd())
        return *it;
    TSQLResult r = execute(
        QStringLiteral("select trim(s.rdb$field_name) from rdb$relation_constraints c "
                       "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
                       "where c.rdb$relation_name = ? and c.rdb$constraint_type = 'PRIMARY KEY' "
                       "order by s.rdb$field_position"),
        TParams{{QString(), tableName}});
    QStringList keys;
    for (const TRow& row : r.Rows)
        keys << row[0].ToString();
    primaryKeys.insert(tableName, keys);
    return keys;
}

// ---------------------------------------------------------------------------------------------

TTransactionGuard::TTransactionGuard(TTransactionGuard&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), handle_(other.handle_) {}

TTransactionGuard& TTransactionGuard::operator=(TTransactionGuard&& other) noexcept {
    if (this != &other) {
        this->~TTransactionGuard();
        connection_ = std::exchange(other.connection_, nullptr);
        handle_ = other.handle_;
    }
    return *this;
}

TTransactionGuard::~TTransactionGuard() {
    if (!connection_)
        return;
    try {
        if (connection_->IsTransactionActive(handle_)) {
            TTransactionDesc desc;
            desc.Handle = handle_;
            connection_->Rollback(desc);
        }
    } catch (...) {
    }
}

QString TConnectionParams::Value(const QString& name) const {
    for (const auto& p : items_)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0)
            return p.second;
    return {};
}

void TConnectionParams::SetValue(const QString& name, const QString& value) {
    for (auto& p : items_)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    items_.append({name, value});
}

// ---------------------------------------------------------------------------------------------

namespace {
FbRef<IXpbBuilder> baseDpb(Status& st, const QString& user, const QString& password) {
    FbRef<IXpbBuilder> dpb(
        master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(&st, isc_dpb_user_name, user.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_password, password.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    return dpb;
}
} // namespace

void CreateDatabase(const QString& database, const QString& user, const QString& password,
                    bool forcedWrites) {
    try {
        Status st;
        FbRef<IXpbBuilder> dpb = baseDpb(st, user, password);
        dpb->insertString(&st, isc_dpb_set_db_charset, "UTF8");
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
        dpb->insertInt(&st, isc_dpb_force_write, forcedWrites ? 1 : 0);
        FbRef<IProvider> provider(master()->getDispatcher());
        QByteArray db = database.toUtf8();
        FbRef<IAttachment> att(provider->createDatabase(
            &st, db.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)));
        att->detach(&st);
        att.release();
    } catch (const FbException& e) {
        throw toError(e);
    }
}

void DropDatabase(const QString& database, const QString& user, const QString& password) {
    try {
        Status st;
        FbRef<IXpbBuilder> dpb = baseDpb(st, user, password);
        FbRef<IProvider> provider(master()->getDispatcher());
        QByteArray db = database.toUtf8();
        FbRef<IAttachment> att(provider->attachDatabase(
            &st, db.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)));
        att->dropDatabase(&st);
        att.release();
    } catch (const FbException& e) {
        throw toError(e);
    }
}
