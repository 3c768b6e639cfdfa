#include "uEntradaFila.h"

qint64 VersaoEntrada(TSQLConnection& Sync, int EnvCod) {
    const TSQLResult r =
        Sync.Execute(QStringLiteral("select RDB$RECORD_VERSION from ENVIO where ENVCOD = ") +
                     QString::number(EnvCod));
    return r.Rows.isEmpty() ? -1 : r.Rows[0][0].ToInt64();
}

QString NaVersaoLida(qint64 Versao) {
    return QStringLiteral(" and RDB$RECORD_VERSION = ") + QString::number(Versao);
}

void MarcarEntradaReenfileirada(TSQLConnection& Sync, int EnvCod) {
    Sync.ExecuteDirect(QStringLiteral("update ENVIO set ENVOK = 'N' where ENVCOD = ") +
                       QString::number(EnvCod));
}
