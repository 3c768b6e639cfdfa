#include "uEntradaFila.h"

qint64 VersaoEntrada(TSQLConnection& Sync, int EnvCod) {
    const TSQLResult r =
        Sync.Execute(QStringLiteral("select RDB$RECORD_VERSION from ENVIO where ENVCOD = ?"),
                     TParams{{QString(), EnvCod}});
    return r.Rows.isEmpty() ? -1 : r.Rows[0][0].ToInt64();
}

QString NaVersaoLida() {
    return QStringLiteral(" and RDB$RECORD_VERSION = ?");
}

void MarcarEntradaReenfileirada(TSQLConnection& Sync, int EnvCod) {
    Sync.Execute(QStringLiteral("update ENVIO set ENVOK = 'N' where ENVCOD = ?"),
                 TParams{{QString(), EnvCod}});
}
