#include "uConcessaoFilial.h"
#include "core/Exception.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"
#include "uDMMatriz.h"
#include "uEntradaFila.h"

#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ibase.h>
#include <mutex>
#include <optional>
#include <thread>

namespace {
constexpr int SegundosPadrao = 60;

// Takes the lease in one request: the branch's row gets a new number when its lease was not
// renewed for its holder's bound (the taker's for a row written before the rows carried one),
// or when it is this program's own lease left unreleased (ANTERIOR); a branch without a row
// gets one. A row renewed within the bound leaves the update without a row and the insert with
// a unique violation; a row another sender is writing, a lock conflict: either way the lease is
// held by another. Names inside the block are quoted, so that they are not taken for parameters
// of the statement.
const QString TomarSql = QStringLiteral(
    "execute block (FILCOD integer = ?, SEGUNDOS integer = ?, ANTERIOR bigint = ?) "
    "returns (NUMERO bigint) as\n"
    "begin\n"
    "  update CONCESSAO_FILIAL set CONNUMERO = gen_id(GEN_CONCESSAO_FILIAL, 1), "
    "CONRENOVADA = current_timestamp, CONSEGUNDOS = :\"SEGUNDOS\"\n"
    "  where FILCOD = :\"FILCOD\" and (CONNUMERO = :\"ANTERIOR\" or CONRENOVADA <= "
    "dateadd(-coalesce(CONSEGUNDOS, :\"SEGUNDOS\") second to current_timestamp))\n"
    "  returning CONNUMERO into :\"NUMERO\";\n"
    "  if (row_count = 0) then\n"
    "    insert into CONCESSAO_FILIAL (FILCOD, CONNUMERO, CONRENOVADA, CONSEGUNDOS) values "
    "(:\"FILCOD\", gen_id(GEN_CONCESSAO_FILIAL, 1), current_timestamp, :\"SEGUNDOS\") "
    "returning CONNUMERO into :\"NUMERO\";\n"
    "  suspend;\n"
    "end");

// The attachments of transactions that wrote to CONCESSAO_FILIAL and began longer ago than the
// longer of the taker's bound and the bound the branch's row holds: a live sender's lease
// transactions last one short statement, so such a transaction is a dead sender's (its link cut
// while its take, renewal or release was on the server) that the server has not noticed yet.
const QString DonosMortosSql = QStringLiteral(
    "select distinct t.MON$ATTACHMENT_ID from MON$TRANSACTIONS t join MON$TABLE_STATS s on "
    "s.MON$STAT_ID = t.MON$STAT_ID join MON$RECORD_STATS r on r.MON$STAT_ID = "
    "s.MON$RECORD_STAT_ID where s.MON$TABLE_NAME = 'CONCESSAO_FILIAL' and r.MON$RECORD_INSERTS "
    "+ r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES > 0 and t.MON$ATTACHMENT_ID <> "
    "current_connection and t.MON$TIMESTAMP <= dateadd(-maxvalue(?, coalesce((select "
    "CONSEGUNDOS from CONCESSAO_FILIAL where FILCOD = ?), 0)) second to current_timestamp)");

// Moves the generator past VIGOR when the branch's row still holds NUMERO; AJUSTADO says
// whether it did.
const QString AjustarSql =
    QStringLiteral("execute block (FILCOD integer = ?, NUMERO bigint = ?, VIGOR bigint = ?) "
                   "returns (AJUSTADO integer) as\n"
                   "declare G bigint;\n"
                   "begin\n"
                   "  AJUSTADO = 0;\n"
                   "  if (exists(select 1 from CONCESSAO_FILIAL where FILCOD = :\"FILCOD\" and "
                   "CONNUMERO = :\"NUMERO\")) then\n"
                   "  begin\n"
                   "    G = gen_id(GEN_CONCESSAO_FILIAL, 0);\n"
                   "    if (G < VIGOR) then G = gen_id(GEN_CONCESSAO_FILIAL, VIGOR - G);\n"
                   "    AJUSTADO = 1;\n"
                   "  end\n"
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

qint64 Agora() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Creates the lease table, its bound column and generator where they are missing (a sync
// database made before them); true when it created one. One made meanwhile by another sender
// is no error.
bool CriarObjetos(TSQLConnection& sync) {
    const QString existem = QStringLiteral(
        "select (select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = "
        "'CONCESSAO_FILIAL'), (select count(*) from RDB$RELATION_FIELDS where "
        "RDB$RELATION_NAME = 'CONCESSAO_FILIAL' and RDB$FIELD_NAME = 'CONSEGUNDOS'), (select "
        "count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = 'GEN_CONCESSAO_FILIAL') from "
        "RDB$DATABASE");
    const struct {
        QString Nome, Ddl;
    } objetos[] = {
        {QStringLiteral("CONCESSAO_FILIAL"),
         QStringLiteral("create table CONCESSAO_FILIAL (FILCOD integer not null, CONNUMERO bigint "
                        "not null, CONRENOVADA timestamp not null, CONSEGUNDOS integer, "
                        "constraint PK_CONCESSAO_FILIAL primary key (FILCOD))")},
        {QStringLiteral("CONCESSAO_FILIAL.CONSEGUNDOS"),
         QStringLiteral("alter table CONCESSAO_FILIAL add CONSEGUNDOS integer")},
        {QStringLiteral("GEN_CONCESSAO_FILIAL"),
         QStringLiteral("create sequence GEN_CONCESSAO_FILIAL")},
    };
    bool criou = false;
    for (int i = 0; i < 3; ++i) {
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

// What the holder and its renewal thread share; the thread keeps it alive after a holder that
// stopped waiting for it.
struct TConcessaoFilial::TEstado {
    TEstado(int Segundos, qint64 Tomada)
        : Limite(qint64(Segundos) * 1000), RenovadaEm(Tomada), ProgressoEm(Tomada) {}

    // Whether the holder works: inside a bounded call, or marked progress within a third of
    // the bound.
    bool Trabalhando() const { return Chamadas > 0 || Agora() - ProgressoEm < Limite / 3; }

    const qint64 Limite;              // ms
    std::atomic<bool> Perdida{false}; // found taken over, or given up
    std::atomic<qint64> RenovadaEm;   // when the last successful renewal (or the take) was sent
    std::atomic<qint64> ProgressoEm;  // the holder's last progress mark
    std::atomic<int> Chamadas{0};     // bounded calls under way

    std::mutex Mutex; // guards what follows
    std::condition_variable Sinal;
    bool Parar = false, Terminou = false;
    std::function<void()> Antes;
};

// Renews one lease every sixth of its bound while its holder works, on a thread of its own,
// through an attachment of its own whose calls (its connect included) are bounded by a third of
// the lease bound, until it is stopped or finds the lease lost. Nothing raises out of the
// thread: a renewal that fails for a fault of the database (or gets no answer within its bound)
// is tried again at the next tick, and the lease lapses only if none succeeds for the bound.
class TConcessaoFilial::TRenovacao {
public:
    TRenovacao(const TSQLConnection& Modelo, int FilCod, qint64 Numero, int Segundos,
               std::shared_ptr<TEstado> Estado)
        : limite_(Limite(Modelo, Segundos)), estado_(std::move(Estado)) {
        thread_ = std::thread(Executar, Modelo.Params, Modelo.Role, limite_, FilCod, Numero,
                              std::chrono::milliseconds(qint64(Segundos) * 1000 / 6), estado_);
    }
    // Stops the thread and waits for a renewal under way to end, at most for a renewal's bound:
    // a thread still waiting then (a connect the client cannot abandon) is left to end by
    // itself.
    ~TRenovacao() {
        std::unique_lock lock(estado_->Mutex);
        estado_->Parar = true;
        estado_->Sinal.notify_all();
        const bool terminou = estado_->Sinal.wait_for(lock, std::chrono::seconds(limite_ + 1),
                                                      [this] { return estado_->Terminou; });
        lock.unlock();
        if (terminou)
            thread_.join();
        else
            thread_.detach();
    }
    TRenovacao(const TRenovacao&) = delete;
    TRenovacao& operator=(const TRenovacao&) = delete;

private:
    // Seconds a renewal's call may take: a third of the lease bound (at least 1 s), and never
    // more than the sync connection's own bound.
    static int Limite(const TSQLConnection& modelo, int segundos) {
        const int terco = std::max(1, segundos / 3);
        return modelo.CallTimeout > 0 ? std::min(modelo.CallTimeout, terco) : terco;
    }

    static void Executar(TConnectionParams params, QString papel, int limite, int filCod,
                         qint64 numero, std::chrono::milliseconds passo,
                         std::shared_ptr<TEstado> estado) {
        {
            TSQLConnection sync; // connected at the first renewal, closed when the thread ends
            sync.Params = params;
            sync.CallTimeout = limite;
            sync.ConnectTimeout = std::min(sync.ConnectTimeout, limite);
            sync.Role = papel; // its faults are the sync database's, as the main connection's
            std::unique_lock lock(estado->Mutex);
            while (!estado->Sinal.wait_for(lock, passo, [&] { return estado->Parar; })) {
                if (!estado->Trabalhando())
                    continue; // a holder stuck elsewhere lets its lease lapse
                const std::function<void()> antes = estado->Antes;
                lock.unlock();
                const qint64 inicio = Agora();
                const std::optional<bool> mantida = Renovar(sync, antes, filCod, numero);
                lock.lock();
                if (mantida == false) {
                    estado->Perdida = true;
                    break;
                }
                if (mantida)
                    estado->RenovadaEm = inicio;
            }
        }
        std::lock_guard lock(estado->Mutex);
        estado->Terminou = true;
        estado->Sinal.notify_all();
    }

    // True when renewed; false when the lease is lost (its row holds another number, or another
    // sender is writing it, taking it over); none when the renewal failed otherwise.
    static std::optional<bool> Renovar(TSQLConnection& sync, const std::function<void()>& antes,
                                       int filCod, qint64 numero) noexcept {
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
                TParams{{QString(), filCod}, {QString(), numero}});
            sync.Commit(td);
            return !r.Rows.isEmpty() && !r.Rows[0].value(0).IsNull();
        } catch (const EDatabaseError& e) {
            if (IsLockConflict(e))
                return false;
            return std::nullopt;
        } catch (...) {
            return std::nullopt; // tried again at the next tick
        }
    }

    const int limite_; // seconds
    std::shared_ptr<TEstado> estado_;
    std::thread thread_;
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
    const qint64 inicio = Agora(); // the row's renewal time is not earlier than this
    if (!Tomar(anterior))
        return;
    modulo_.ConcessoesNaoLiberadas.remove(filCod_);
    estado_ = std::make_shared<TEstado>(segundos_, inicio);
    renovacao_ =
        std::make_unique<TRenovacao>(modulo_.sqlVEXASync, filCod_, numero_, segundos_, estado_);
}

bool TConcessaoFilial::Tomar(qint64 anterior) {
    try {
        return TomarSemCriar(anterior);
    } catch (const EDatabaseError& e) {
        if (IsConnectionFailure(e) || !CriarObjetos(modulo_.sqlVEXASync))
            throw;
    }
    return TomarSemCriar(anterior);
}

bool TConcessaoFilial::TomarSemCriar(qint64 anterior) {
    TSQLConnection& sync = modulo_.sqlVEXASync;
    for (int tentativa = 0;; ++tentativa) {
        {
            TTransactionDesc td = SemEspera();
            if (tentativa > 0)
                td.LockTimeout = EsperaBloqueioSegundos; // the ended ones roll back meanwhile
            TTransactionGuard guard = sync.StartTransaction(td);
            try {
                const TSQLResult r = sync.Execute(
                    TomarSql,
                    TParams{{QString(), filCod_}, {QString(), segundos_}, {QString(), anterior}});
                sync.Commit(td);
                numero_ = r.Rows.value(0).value(0).ToInt64();
                return numero_ > 0;
            } catch (const EDatabaseError& e) {
                if (!HeldByAnother(e))
                    throw;
            }
        }
        if (tentativa > 0 || !EncerrarDonosMortos())
            return false;
    }
}

bool TConcessaoFilial::EncerrarDonosMortos() {
    TSQLConnection& sync = modulo_.sqlVEXASync;
    TTransactionDesc td = SemEspera();
    TTransactionGuard guard = sync.StartTransaction(td);
    const TSQLResult r =
        sync.Execute(DonosMortosSql, TParams{{QString(), segundos_}, {QString(), filCod_}});
    for (const TRow& dono : r.Rows)
        sync.ExecuteUncounted(
            QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?"),
            TParams{{QString(), dono.at(0)}});
    sync.Commit(td);
    return !r.Rows.isEmpty();
}

bool TConcessaoFilial::Obtida() const {
    return numero_ > 0 && !estado_->Perdida && Agora() - estado_->RenovadaEm < estado_->Limite;
}

void TConcessaoFilial::Progresso() {
    if (estado_)
        estado_->ProgressoEm = Agora();
}

TConcessaoFilial::TChamada::TChamada(TConcessaoFilial& Concessao) : concessao_(Concessao) {
    if (concessao_.estado_)
        ++concessao_.estado_->Chamadas;
}

TConcessaoFilial::TChamada::~TChamada() {
    if (!concessao_.estado_)
        return;
    concessao_.Progresso();
    --concessao_.estado_->Chamadas;
}

void TConcessaoFilial::Perder() {
    if (estado_)
        estado_->Perdida = true;
    renovacao_.reset();
}

bool TConcessaoFilial::AjustarGerador(qint64 EmVigor) {
    if (numero_ == 0 || EmVigor <= numero_)
        return false;
    TSQLConnection& sync = modulo_.sqlVEXASync;
    TTransactionDesc td = SemEspera();
    TTransactionGuard guard = sync.StartTransaction(td);
    const TSQLResult r = sync.Execute(
        AjustarSql, TParams{{QString(), filCod_}, {QString(), numero_}, {QString(), EmVigor}});
    sync.Commit(td);
    return r.Rows.value(0).value(0).ToInt() == 1;
}

void TConcessaoFilial::AntesRenovar(std::function<void()> Antes) {
    if (!estado_)
        return;
    std::lock_guard lock(estado_->Mutex);
    estado_->Antes = std::move(Antes);
}

void TConcessaoFilial::Liberar() noexcept {
    TSQLConnection& sync = modulo_.sqlVEXASync;
    // The release waits no longer than a transaction's end: over a silent connection it is left
    // to expire instead of holding the next branch for a whole call bound.
    const int limite = sync.CallTimeout;
    sync.CallTimeout = limite > 0 ? std::min(limite, int(TSQLConnection::EndTimeout))
                                  : int(TSQLConnection::EndTimeout);
    const auto restaurar = qScopeGuard([&] { sync.CallTimeout = limite; });
    try {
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
        if (!estado_->Perdida)
            modulo_.ConcessoesNaoLiberadas.insert(filCod_, numero_);
    }
}

TConcessaoFilial::~TConcessaoFilial() {
    renovacao_.reset(); // no renewal runs alongside the release
    if (numero_ > 0)    // also when lost: the delete then finds another sender's number and stays
        Liberar();
}
