#include "uEntradaFila.h"
#include "core/Exception.h"

qint64 VersaoEntrada(TSQLConnection& Sync, int EnvCod) {
    const TSQLResult r =
        Sync.Execute(QStringLiteral("select RDB$RECORD_VERSION from ENVIO where ENVCOD = ?"),
                     TParams{{QString(), EnvCod}});
    return r.Rows.isEmpty() ? -1 : r.Rows[0][0].ToInt64();
}

QHash<int, qint64> VersoesPendentes(TSQLConnection& Sync, int FilCod) {
    const TSQLResult r = Sync.Execute(
        QStringLiteral("select ENVCOD, RDB$RECORD_VERSION from ENVIO where ENVBLOQ = 'N' and "
                       "ENVOK = 'N' and FILCOD = ?"),
        TParams{{QString(), FilCod}});
    QHash<int, qint64> versoes;
    versoes.reserve(r.Rows.size());
    for (const TRow& row : r.Rows)
        versoes.insert(row[0].ToInt(), row[1].ToInt64());
    return versoes;
}

QString NaVersaoLida() {
    return QStringLiteral(" and RDB$RECORD_VERSION = ?");
}

bool ExcluirEntradaEntregue(TSQLConnection& Sync, int EnvCod, qint64 Versao, quint32 IdLimite) {
    TTransactionDesc td = NewTransactionDesc(IdLimite);
    td.LockTimeout = EsperaBloqueioSegundos;
    TTransactionGuard guard = Sync.StartTransaction(td);
    try {
        Sync.ExecuteUncounted(QStringLiteral("delete from LOGERROS where ENVCOD = ?"),
                              TParams{{QString(), EnvCod}});
        // Only the version read: a delete that hits no row finds the entry queued again. The
        // key it returns tells whether it hit the row, without a request for the count.
        const TSQLResult apagada =
            Sync.Execute(QStringLiteral("delete from Envio where ENVCOD = ?") + NaVersaoLida() +
                             QStringLiteral(" returning ENVCOD"),
                         TParams{{QString(), EnvCod}, {QString(), Versao}});
        if (apagada.Rows.isEmpty() || apagada.Rows[0].value(0).IsNull())
            return false; // the guard rolls back
    } catch (const EDatabaseTimeout&) {
        throw; // the database does not answer: nothing more is asked of it
    } catch (const EDatabaseError& e) {
        // The filling wrote it again while the delete waited, or a row stayed locked past the
        // wait: a lock conflict. A sender deleted it meanwhile: "cannot update erased record",
        // with no code of its own, so the entry itself is looked at.
        if (IsLockConflict(e) || VersaoEntrada(Sync, EnvCod) != Versao)
            return false;
        throw;
    }
    Sync.Commit(td);
    return true;
}

bool EntradasNaFila(TSQLConnection& Sync, int FilCod) {
    return !Sync.Execute(QStringLiteral("select first 1 1 from ENVIO where ENVBLOQ = 'N' and "
                                        "ENVOK = 'N' and FILCOD = ?"),
                         TParams{{QString(), FilCod}})
                .Rows.isEmpty();
}

bool MarcarEntradaReenfileirada(TSQLConnection& Sync, int EnvCod) {
    try {
        return Sync.Execute(QStringLiteral("update ENVIO set ENVOK = 'N' where ENVCOD = ?"),
                            TParams{{QString(), EnvCod}})
                   .RowsAffected > 0;
    } catch (const EDatabaseError& e) {
        // Deleted, or written by another filling, while this waited for it.
        if (IsLockConflict(e) || VersaoEntrada(Sync, EnvCod) < 0)
            return false;
        throw;
    }
}
