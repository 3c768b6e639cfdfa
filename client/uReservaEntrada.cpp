#include "uReservaEntrada.h"
#include "core/Exception.h"

#include <ibase.h>

namespace {
// A claim of another sender: its uncommitted row holds the key.
bool ReservadaPorOutro(const EDatabaseError& e) {
    return e.ErrorCode == isc_lock_conflict || e.ErrorCode == isc_deadlock ||
           e.ErrorCode == isc_unique_key_violation || e.ErrorCode == isc_no_dup;
}
} // namespace

TReservasEnvio::TReservasEnvio(TSQLConnection& Sync) : sync_(Sync) {
    conexao_.WaitOnLocks = false;
    conexao_.BeforeConnect = [this] {
        sync_.Open(); // fills the sync connection's parameters from its configuration
        for (const char* nome : {"Database", "User_Name", "Password"})
            conexao_.Params.SetValue(QString::fromLatin1(nome),
                                     sync_.Params.Value(QString::fromLatin1(nome)));
        conexao_.CallTimeout = sync_.CallTimeout;
    };
}

void TReservasEnvio::CriarTabela() {
    if (tabelaConferida_)
        return;
    const QString existe = QStringLiteral(
        "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'ENVIO_RESERVA'");
    if (conexao_.Execute(existe).Rows[0][0].ToInt() == 0) {
        try {
            conexao_.ExecuteDirect(
                QStringLiteral("create table ENVIO_RESERVA (FILCOD integer not null, "
                               "ENVTABELA varchar(50) not null, ENVVLCHAVE varchar(50) not null, "
                               "constraint PK_ENVIO_RESERVA primary key (FILCOD, ENVTABELA, "
                               "ENVVLCHAVE))"));
        } catch (const EDatabaseError& e) {
            if (conexao_.Execute(existe).Rows[0][0].ToInt() == 0) // not made by another sender
                throw Exception(
                    QStringLiteral("Não foi possível criar a tabela ENVIO_RESERVA no banco de "
                                   "sincronização: ") +
                    ExceptionMessage(e));
        }
    }
    tabelaConferida_ = true;
}

std::optional<TTransactionGuard> TReservasEnvio::Reservar(int FilCod, const QString& Tabela,
                                                          const QString& Chave) {
    CriarTabela();
    TTransactionDesc td = NewTransactionDesc(9999);
    TTransactionGuard guard = conexao_.StartTransaction(td);
    try {
        // Returning the key spares the request for the row count, which nobody reads.
        conexao_.Execute(QStringLiteral("insert into ENVIO_RESERVA (FILCOD, ENVTABELA, "
                                        "ENVVLCHAVE) values (?, ?, ?) returning FILCOD"),
                         TParams{{QString(), FilCod}, {QString(), Tabela}, {QString(), Chave}});
    } catch (const EDatabaseError& e) {
        if (ReservadaPorOutro(e))
            return std::nullopt;
        throw;
    }
    reserva_ = td.Handle;
    return guard;
}

bool TReservasEnvio::Mantida() {
    // Checked first: with no transaction of its own, the statement would run in an implicit
    // one, on an attachment made again if need be, and prove nothing.
    if (reserva_ == 0 || !conexao_.IsTransactionActive(reserva_))
        return false;
    try {
        conexao_.Execute(QStringLiteral("select 1 from RDB$DATABASE"));
    } catch (const EDatabaseTimeout&) {
        throw; // the sync database does not answer: no claim can be checked
    } catch (const std::exception&) {
        return false;
    }
    return conexao_.IsTransactionActive(reserva_);
}
