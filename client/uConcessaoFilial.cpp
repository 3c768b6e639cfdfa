#include "uConcessaoFilial.h"
#include "core/Exception.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"
#include "uDMMatriz.h"

#include <chrono>
#include <condition_variable>
#include <ibase.h>
#include <mutex>
#include <thread>

namespace {
constexpr int SegundosPadrao = 60;

// Takes the lease in one request: the branch's row gets a new number when its lease was not
// renewed for the bound, or when it is this program's own lease left unreleased (ANTERIOR);
// a branch without a row gets one. A row renewed within the bound leaves the update without a
// row and the insert with a unique violation; a row another sender is writing, a lock
// conflict: either way the lease is held by another. Names inside the block are quoted, so that
// they are not taken for parameters of the statement.
const QString TomarSql = QStringLiteral(
    "execute block (FILCOD integer = ?, SEGUNDOS integer = ?, ANTERIOR bigint = ?) "
    "returns (NUMERO bigint) as\n"
    "begin\n"
    "  update CONCESSAO_FILIAL set CONNUMERO = gen_id(GEN_CONCESSAO_FILIAL, 1), "
    "CONRENOVADA = current_timestamp\n"
    "  where FILCOD = :\"FILCOD\" and (CONNUMERO = :\"ANTERIOR\" or "
    "CONRENOVADA <= dateadd(-:\"SEGUNDOS\" second to current_timestamp))\n"
    "  returning CONNUMERO into :\"NUMERO\";\n"
    "  if (row_count = 0) then\n"
    "    insert into CONCESSAO_FILIAL (FILCOD, CONNUMERO, CONRENOVADA) values (:\"FILCOD\", "
    "gen_id(GEN_CONCESSAO_FILIAL, 1), current_timestamp) returning CONNUMERO into :\"NUMERO\";\n"
    "  suspend;\n"
    "end");

bool HeldByAnother(const EDatabaseError& e) {
    return IsLockConflict(e) || e.ErrorCode == isc_unique_key_violation ||
           e.ErrorCode == isc_no_dup;
}

// A transaction of the lease: it never waits for a row locked by another sender.
TTransactionDesc SemEspera() {
    TTransactionDesc td = NewTransactionDesc(9999);
    td.LockTimeout = 0;
    return td;
}

// Creates the lease table and generator where they are missing (a sync database made before
// the leases); true when it created one. One made meanwhile by another sender is no error.
bool CriarObjetos(TSQLConnection& sync) {
    const QString existem = QStringLiteral(
        "select (select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = "
        "'CONCESSAO_FILIAL'), (select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = "
        "'GEN_CONCESSAO_FILIAL') from RDB$DATABASE");
    const struct {
        QString Nome, Ddl;
    } objetos[] = {
        {QStringLiteral("CONCESSAO_FILIAL"),
         QStringLiteral("create table CONCESSAO_FILIAL (FILCOD integer not null, CONNUMERO bigint "
                        "not null, CONRENOVADA timestamp not null, constraint PK_CONCESSAO_FILIAL "
                        "primary key (FILCOD))")},
        {QStringLiteral("GEN_CONCESSAO_FILIAL"),
         QStringLiteral("create sequence GEN_CONCESSAO_FILIAL")},
    };
    bool criou = false;
    for (int i = 0; i < 2; ++i) {
        if (sync.Execute(existem).Rows[0][i].ToInt() > 0)
            continue;
        try {
            sync.ExecuteDirect(objetos[i].Ddl);
            criou = true;
        } catch (const EDatabaseError& e) {
            if (sync.Execute(existem).Rows[0][i].ToInt() == 0)
                throw Exception(QStringLiteral("Não foi possível criar %1 no banco de "
                                               "sincronização: %2")
                                    .arg(objetos[i].Nome, ExceptionMessage(e)));
            criou = true; // made by another sender meanwhile
        }
    }
    return criou;
}
} // namespace

// Renews one lease every sixth of its bound on a thread of its own, through an attachment of its
// own, until it is stopped or finds the lease lost. Nothing raises out of the thread: a renewal
// that fails for a fault of the database (or gets no answer within the call bound) is tried
// again at the next tick, and the lease lapses only if none succeeds for the bound.
class TConcessaoFilial::TRenovacao {
public:
    TRenovacao(const TSQLConnection& Modelo, int FilCod, qint64 Numero, int Segundos,
               std::atomic<bool>& Perdida)
        : params_(Modelo.Params), callTimeout_(Modelo.CallTimeout), papel_(Modelo.Role),
          filCod_(FilCod), numero_(Numero), passo_(qint64(Segundos) * 1000 / 6), perdida_(Perdida),
          thread_([this] { Executar(); }) {}
    // Stops the thread and waits for it: a renewal under way ends first, within the call bound.
    ~TRenovacao() {
        {
            std::lock_guard lock(mutex_);
            parar_ = true;
        }
        sinal_.notify_all();
        thread_.join();
    }
    TRenovacao(const TRenovacao&) = delete;
    TRenovacao& operator=(const TRenovacao&) = delete;

    void AntesRenovar(std::function<void()> Antes) {
        std::lock_guard lock(mutex_);
        antes_ = std::move(Antes);
    }

private:
    void Executar() {
        TSQLConnection sync; // connected at the first renewal, closed when the thread ends
        sync.Params = params_;
        sync.CallTimeout = callTimeout_;
        sync.Role = papel_; // its faults are the sync database's, as the main connection's
        std::unique_lock lock(mutex_);
        while (!sinal_.wait_for(lock, passo_, [this] { return parar_; })) {
            const std::function<void()> antes = antes_;
            lock.unlock();
            const bool mantida = Renovar(sync, antes);
            lock.lock();
            if (!mantida) {
                perdida_ = true;
                return;
            }
        }
    }

    // False when the lease is lost: its row holds another number, or another sender is
    // writing it (taking it over).
    bool Renovar(TSQLConnection& sync, const std::function<void()>& antes) const noexcept {
        try {
            if (antes)
                antes();
            TTransactionDesc td = SemEspera();
            TTransactionGuard guard = sync.StartTransaction(td);
            // The number returned tells whether the row was still this lease's, without a
            // request for the count.
            const TSQLResult r = sync.Execute(
                QStringLiteral("update CONCESSAO_FILIAL set CONRENOVADA = current_timestamp "
                               "where FILCOD = ? and CONNUMERO = ? returning CONNUMERO"),
                TParams{{QString(), filCod_}, {QString(), numero_}});
            sync.Commit(td);
            return !r.Rows.isEmpty() && !r.Rows[0].value(0).IsNull();
        } catch (const EDatabaseError& e) {
            return !IsLockConflict(e);
        } catch (...) {
            return true; // tried again at the next tick
        }
    }

    const TConnectionParams params_;
    const int callTimeout_;
    const QString papel_;
    const int filCod_;
    const qint64 numero_;
    const std::chrono::milliseconds passo_;
    std::atomic<bool>& perdida_;
    std::mutex mutex_;
    std::condition_variable sinal_;
    bool parar_ = false;
    std::function<void()> antes_;
    std::thread thread_; // last: starts once everything above is set
};

int ConcessaoSegundos() {
    const int segundos = TIniFile(Configuracao::VEXASyncIniPath())
                             .ReadInteger(QStringLiteral("ServicoMatriz"),
                                          QStringLiteral("ConcessaoSegundos"), SegundosPadrao);
    return segundos > 0 ? segundos : SegundosPadrao;
}

TConcessaoFilial::TConcessaoFilial(TDMMatriz& Modulo, int FilCod, int Segundos)
    : modulo_(Modulo), filCod_(FilCod), segundos_(Segundos) {
    const qint64 anterior = modulo_.ConcessoesNaoLiberadas.value(filCod_, 0);
    try {
        Tomar(anterior);
    } catch (const EDatabaseError& e) {
        if (IsConnectionFailure(e) || !CriarObjetos(modulo_.sqlVEXASync))
            throw;
        Tomar(anterior);
    }
    if (numero_ == 0)
        return;
    modulo_.ConcessoesNaoLiberadas.remove(filCod_);
    renovacao_ =
        std::make_unique<TRenovacao>(modulo_.sqlVEXASync, filCod_, numero_, segundos_, perdida_);
}

bool TConcessaoFilial::Tomar(qint64 anterior) {
    TSQLConnection& sync = modulo_.sqlVEXASync;
    TTransactionDesc td = SemEspera();
    TTransactionGuard guard = sync.StartTransaction(td);
    try {
        const TSQLResult r = sync.Execute(
            TomarSql, TParams{{QString(), filCod_}, {QString(), segundos_}, {QString(), anterior}});
        sync.Commit(td);
        numero_ = r.Rows.value(0).value(0).ToInt64();
    } catch (const EDatabaseError& e) {
        if (!HeldByAnother(e))
            throw;
    }
    return numero_ > 0;
}

void TConcessaoFilial::Perder() {
    perdida_ = true;
    renovacao_.reset();
}

void TConcessaoFilial::AntesRenovar(std::function<void()> Antes) {
    if (renovacao_)
        renovacao_->AntesRenovar(std::move(Antes));
}

void TConcessaoFilial::Liberar() noexcept {
    try {
        TSQLConnection& sync = modulo_.sqlVEXASync;
        // A connection the step lost (the database down, or not answering) is not made again
        // just for the release: it would only add the wait for a new connection.
        if (!sync.Connected())
            throw Exception(QStringLiteral("sem conexão"));
        TTransactionDesc td = SemEspera();
        TTransactionGuard guard = sync.StartTransaction(td);
        sync.ExecuteUncounted(
            QStringLiteral("delete from CONCESSAO_FILIAL where FILCOD = ? and CONNUMERO = ?"),
            TParams{{QString(), filCod_}, {QString(), numero_}});
        sync.Commit(td);
    } catch (...) {
        if (!perdida_)
            modulo_.ConcessoesNaoLiberadas.insert(filCod_, numero_);
    }
}

TConcessaoFilial::~TConcessaoFilial() {
    renovacao_.reset(); // no renewal runs alongside the release
    if (numero_ > 0)    // also when lost: the delete then finds another sender's number and stays
        Liberar();
}
