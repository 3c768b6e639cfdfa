/*
 * Records failures in the sync database. GravarErroConexao appends a connection-error row for a
 * branch. GravarErroEnvio appends an error row for a queue entry and marks the entry blocked once
 * its error count reaches three. Each write runs in its own transaction and is rolled back on
 * failure; a lock conflict is only logged and dropped, while any other failure is raised again as
 * Exception with the original message. Before writing, E is passed to RelancarSeDaMatriz, which
 * for a connection error happens only when FilCod is non-zero.
 */
#include "uGravarErros.h"
#include "core/Exception.h"
#include "uDMMatriz.h"
#include "uEntradaFila.h"
#include "uFalhaMatriz.h"
#include "uFuncoes.h"

#include <QDateTime>

namespace {
// Keeps whole seconds only, dropping the milliseconds of the current time.
TTime Agora() {
    const QTime t = QTime::currentTime();
    return TTime::FromHms(t.hour(), t.minute(), t.second());
}
// True, once logged, when e is a row locked elsewhere past the lock wait (the key counter's or
// the entry's): the error row is left unrecorded, and the step goes on.
bool DeixadoPorBloqueio(const std::exception& e, const QString& deQuem) {
    const auto* erro = dynamic_cast<const EDatabaseError*>(&e);
    if (!erro || !IsLockConflict(*erro))
        return false;
    GravarLog(QStringLiteral("Erro %1 não gravado: registro bloqueado por outro programa; "
                             "fica para o próximo envio")
                  .arg(deQuem));
    return true;
}
} // namespace

void GravarErroConexao(const std::exception& E, int FilCod) {
    // FilCod 0 marks an error not tied to a branch, for example the branch list failing to open.
    // Such an error skips this check.
    if (FilCod != 0)
        RelancarSeDaMatriz(E); // no branch answers for a headquarters database
    TDMMatriz& dm = DMMatrizInstance();
    TTransactionDesc TD = NewTransactionDesc(9999);
    TTransactionGuard guard = dm.sqlVEXASync.StartTransaction(TD);
    try {
        dm.cdsConexaoErros.Close();
        dm.cdsConexaoErros.ParamByName(QStringLiteral("CONERRO_ID")).Value = 0;
        dm.cdsConexaoErros.Open();
        dm.cdsConexaoErros.Append();
        dm.cdsConexaoErros.FieldByName(QStringLiteral("FILCOD")).SetAsInteger(FilCod);
        dm.cdsConexaoErros.FieldByName(QStringLiteral("CONERRO_MSG"))
            .SetAsBytes((QStringLiteral("ERRO: ") + ExceptionMessage(E)).toUtf8());
        dm.cdsConexaoErros.FieldByName(QStringLiteral("CONERRO_DATA"))
            .SetAsDate(QDate::currentDate());
        dm.cdsConexaoErros.FieldByName(QStringLiteral("CONERRO_HORA")).SetAsTime(Agora());
        dm.cdsConexaoErros.Post();
        dm.cdsConexaoErros.ApplyUpdates(0);
        dm.sqlVEXASync.Commit(TD);
    } catch (const std::exception& e) {
        dm.cdsConexaoErros.CancelUpdates();
        dm.sqlVEXASync.Rollback(TD);
        // After the rollback, a lock conflict returns quietly so the calling step can go on. Any
        // other error is raised again with its message.
        if (DeixadoPorBloqueio(e, QStringLiteral("de conexão da filial %1").arg(FilCod)))
            return;
        throw Exception(ExceptionMessage(e));
    }
}

void GravarErroEnvio(const QString& Contexto, const std::exception& E, int EnvCod) {
    RelancarSeDaMatriz(E);
    const QString Msg = Contexto + ExceptionMessage(E);
    TDMMatriz& dm = DMMatrizInstance();
    TTransactionDesc TD = NewTransactionDesc(9999);
    // Only this transaction sets a lock wait. The connection-error transaction above keeps the
    // default from NewTransactionDesc.
    TD.LockTimeout = EsperaBloqueioSegundos;
    TTransactionGuard guard = dm.sqlVEXASync.StartTransaction(TD);
    try {
        dm.cdsLogErros.Close();
        dm.cdsLogErros.ParamByName(QStringLiteral("LOGCOD")).Value = 0;
        dm.cdsLogErros.Open();
        dm.cdsLogErros.Append();
        dm.cdsLogErros.FieldByName(QStringLiteral("ENVCOD")).SetAsInteger(EnvCod);
        dm.cdsLogErros.FieldByName(QStringLiteral("LOGDATA")).SetAsDate(QDate::currentDate());
        dm.cdsLogErros.FieldByName(QStringLiteral("LOGHORA")).SetAsTime(Agora());
        dm.cdsLogErros.FieldByName(QStringLiteral("LOGMSG")).SetAsString(Msg);
        dm.cdsLogErros.Post();
        dm.cdsLogErros.ApplyUpdates(0);

        dm.cdsCountErros.Close();
        dm.cdsCountErros.ParamByName(QStringLiteral("ENVCOD")).Value = EnvCod;
        dm.cdsCountErros.Open();
        // The count runs in the same transaction after the new row is applied, so it includes that
        // row. With two earlier errors, this third one makes QTDERROS 3 and sets EnvBloq to 'S'.
        if (dm.cdsCountErros.FieldByName(QStringLiteral("QTDERROS")).AsInteger() >= 3)
            dm.sqlVEXASync.ExecuteDirect(
                QStringLiteral("Update Envio Set EnvBloq = 'S' Where EnvCod = ") +
                QString::number(EnvCod));
        dm.sqlVEXASync.Commit(TD);
    } catch (const std::exception& e) {
        // A failure anywhere, including the count or the block update, undoes both the new error
        // row and the block.
        dm.cdsLogErros.CancelUpdates();
        dm.sqlVEXASync.Rollback(TD);
        if (DeixadoPorBloqueio(e, QStringLiteral("da entrada %1").arg(EnvCod)))
            return;
        throw Exception(ExceptionMessage(e));
    }
}
