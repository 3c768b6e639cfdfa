/*
 * Builds the sync-database data module: it wires each dataset trio to sqlVEXASync with its
 * statement and hooks, then tries to open the connection. The BeforeConnect hook reads the
 * connection's settings from the VEXASync INI file right before each connect. Inserting a queue,
 * error-log or connection-error row fills its key at once from RetornaID, which increments or
 * creates the table's CONTROLE row in a transaction committed on its own. Update errors of those
 * three providers are raised. Those of CONTROLE are only recorded, so that RetornaID can retry or
 * report them.
 */
#include "uDMMatriz.h"

#include "core/Application.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"
#include "uDataSetTrio.h"
#include "uFalhaMatriz.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

TDMMatriz* DMMatriz = nullptr;

// A failed connection never escapes the constructor (DataModuleCreate shows it), so the instance
// is kept even when its connection stayed closed.
TDMMatriz& DMMatrizInstance() {
    if (!DMMatriz)
        DMMatriz = new TDMMatriz;
    return *DMMatriz;
}

TDMMatriz::TDMMatriz() {
    DefinirOrigem(sqlVEXASync, TOrigemFalha::Sincronizacao);
    // Set before DataModuleCreate, the constructor's last step, opens the connection; otherwise
    // the first connect would run without the INI settings.
    sqlVEXASync.BeforeConnect = [this] { sqlVEXASyncBeforeConnect(); };

    LigarTrio(sqlVEXASync, sqlEnvio, dspEnvio, cdsEnvio, QStringLiteral("Envio"),
              QStringLiteral("select *\r\nfrom envio  a\r\nwhere a.envok = 'N'\r\n"
                             "  and a.filcod = :FILCOD\r\n  and a.envtabela = :TABELA\r\n"
                             "  and a.envvlchave = :CHAVE"));
    // Updates of queue rows match on the key alone, so a row whose other columns changed elsewhere
    // is still written.
    dspEnvio.UpdateMode = TUpdateMode::upWhereKeyOnly;
    dspEnvio.OnUpdateError = [this](const EUpdateError& E) { dspEnvioUpdateError(E); };
    cdsEnvio.AfterInsert = [this](TDataSet&) { cdsEnvioAfterInsert(); };

    LigarTrio(sqlVEXASync, sqlCONTROLE, dspCONTROLE, cdsCONTROLE, QStringLiteral("CONTROLE"),
              QStringLiteral("select * from CONTROLE where CONTABELA = :CONTABELA and CONCAMPO = "
                             ":CONCAMPO"));
    // A refused counter update is counted by the apply (and retried); only its text is kept.
    dspCONTROLE.OnUpdateError = [this](const EUpdateError& E) {
        ultimoErroControle_ = E.Message;
        // Kept whole so that RetornaID can raise the lock conflict again with its error code and
        // role; it is reset before every apply, so it only ever describes the last attempt.
        if (IsLockConflict(E))
            bloqueioControle_ = E;
    };

    LigarTrio(sqlVEXASync, sqlLogErros, dspLogErros, cdsLogErros, QStringLiteral("LogErros"),
              QStringLiteral("select * from LOGERROS where LOGCOD = :LOGCOD"));
    dspLogErros.OnUpdateError = [this](const EUpdateError& E) { dspLogErrosUpdateError(E); };
    cdsLogErros.AfterInsert = [this](TDataSet&) { cdsLogErrosAfterInsert(); };

    LigarTrio(sqlVEXASync, sqlEnvioFilial, dspEnvioFilial, cdsEnvioFilial,
              QStringLiteral("EnvioFilial"),
              QStringLiteral("select a.*, b.keyfield, b.generatorname  from ENVIO A Left join "
                             "DICIONARIO B on a.envtabela = b.tablename\r\nwhere ENVBLOQ = 'N' and "
                             "ENVOK = 'N' and FILCOD = :FILCOD order by ENVCOD"));

    LigarTrio(sqlVEXASync, sqlConexaoErros, dspConexaoErros, cdsConexaoErros,
              QStringLiteral("ConexaoErros"),
              QStringLiteral("select * from CONEXAOERROS where CONERRO_ID = :CONERRO_ID"));
    dspConexaoErros.OnUpdateError = [this](const EUpdateError& E) {
        dspConexaoErrosUpdateError(E);
    };
    cdsConexaoErros.AfterInsert = [this](TDataSet&) { cdsConexaoErrosAfterInsert(); };

    LigarTrio(sqlVEXASync, sqlDicionario, dspDicionario, cdsDicionario,
              QStringLiteral("Dicionario"),
              QStringLiteral("select * from DICIONARIO \r\nwhere ATIVO = 'S'\r\norder by SEQ"));

    LigarTrio(sqlVEXASync, sqlCountErros, dspCountErros, cdsCountErros,
              QStringLiteral("CountErros"),
              QStringLiteral("select Count(1) as QTDERROs  from LOGERROS where ENVCOD = :ENVCOD"));

    LigarTrio(
        sqlVEXASync, sqlEnvioPrimeiro, dspEnvioPrimeiro, cdsEnvioPrimeiro,
        QStringLiteral("EnvioPrimeiro"),
        QStringLiteral("select First 1 a.*, b.keyfield, b.generatorname  from ENVIO A Left "
                       "join DICIONARIO B on a.envtabela = b.tablename\r\nwhere ENVBLOQ = 'S' "
                       "and ENVOK = 'N' and FILCOD = :FILCOD order by ENVCOD"));

    LigarTrio(sqlVEXASync, sqlEXCEPTIONFIELD, dspEXCEPTIONFIELD, cdsEXCEPTIONFIELD,
              QStringLiteral("EXCEPTIONFIELD"),
              QStringLiteral("select * from EXCEPTIONFIELD where EXTABLE = :EXTABLE"));

    sqlDicionarioTabelasFilhas.Name = QStringLiteral("sqlDicionarioTabelasFilhas");
    sqlDicionarioTabelasFilhas.SQLConnection = &sqlVEXASync;
    sqlDicionarioTabelasFilhas.SQL = {QStringLiteral(
        "select * from DICIONARIO_TABELAS_FILHAS where TABLENAME_MAE = :TABLENAME_MAE")};

    // Runs after every trio is wired, since opening the connection fires the BeforeConnect hook
    // set above.
    DataModuleCreate();
}

TDMMatriz::~TDMMatriz() = default;

void TDMMatriz::DataModuleCreate() {
    try {
        NomearFalhaDaMatriz([this] { sqlVEXASync.Open(); }); // says which database failed
    } catch (const std::exception& e) {
        ShowException(e); // the module stays, its connection closed
    }
}

// Throwing here aborts the connect; during construction DataModuleCreate shows the message
// instead.
void TDMMatriz::sqlVEXASyncBeforeConnect() {
    if (!QFile::exists(Configuracao::VEXASyncIniPath()))
        throw Exception(Configuracao::VEXASyncMissingMessage());
    const TIniFile ini(Configuracao::VEXASyncIniPath());
    Configuracao::ApplyDatabaseSection(sqlVEXASync, ini, Configuracao::VEXASync);
    Configuracao::ApplyCallTimeout(sqlVEXASync, ini);
}

int TDMMatriz::RetornaID(const QString& Tabela, const QString& Campo) {
    TTransactionDesc td = NewTransactionDesc(333333);
    TTransactionGuard guard = sqlVEXASync.StartTransaction(td); // rolls back on any error

    int tentativas = 0;
    int falhas = 0;
    QElapsedTimer espera;
    espera.start();
    // A refusal after a whole lock wait is a row held elsewhere, not a concurrent caller.
    const qint64 esperaBloqueioMs =
        qint64(sqlVEXASync.LockTimeout > 0 ? sqlVEXASync.LockTimeout
                                           : TSQLConnection::DefaultLockTimeout) *
        1000;
    do {
        // A lock refusal only ends the loop once nearly a whole lock wait has passed. With
        // LockTimeout 10 the limit is 10000 − 500 = 9500 ms: a first attempt that waited the full
        // 10 s stops at once, while an earlier, quicker refusal is retried.
        const bool bloqueado = bloqueioControle_ && espera.hasExpired(esperaBloqueioMs - 500);
        // The first attempt always runs; after it, either limit ends the loop. Quick refusals
        // separated by 10 ms sleeps usually reach 300 attempts before 60 s.
        if (bloqueado || tentativas >= MaxTentativas ||
            (tentativas > 0 && espera.hasExpired(MaxEsperaMs))) {
            // Closing drops the pending change, so the next call starts from a fresh read.
            cdsCONTROLE.Close();
            const QString mensagem = QStringLiteral("Não foi possível obter o próximo código de "
                                                    "%1.%2 após %3 tentativas: %4")
                                         .arg(Tabela, Campo)
                                         .arg(tentativas)
                                         .arg(ultimoErroControle_);
            if (!bloqueado)
                throw Exception(mensagem);
            // Rebuilt as an EDatabaseError so that the caller's IsLockConflict recognises it;
            // reset so that a later call does not inherit it.
            EDatabaseError bloqueio(mensagem, bloqueioControle_->ErrorCode);
            bloqueio.Role = bloqueioControle_->Role;
            bloqueioControle_.reset();
            throw bloqueio;
        }
        if (tentativas > 0)
            QThread::msleep(10);
        cdsCONTROLE.Close();
        // The shown callers pass upper-case names, so a row inserted below matches later lookups.
        cdsCONTROLE.ParamByName(QStringLiteral("CONTABELA")).Value = Tabela.toUpper();
        cdsCONTROLE.ParamByName(QStringLiteral("CONCAMPO")).Value = Campo.toUpper();
        cdsCONTROLE.Open();
        // The provider's update matches the value read. For example, if 41 is read and 42 written
        // while another process has already committed 42, no row matches, the apply counts one
        // error, and the next attempt reads 42 and writes 43.
        if (cdsCONTROLE.RecordCount() == 1) {
            cdsCONTROLE.Edit();
            TField& valor = cdsCONTROLE.FieldByName(QStringLiteral("CONVALOR"));
            valor.SetAsLargeInt(valor.AsLargeInt() + 1);
        } else if (cdsCONTROLE.RecordCount() == 0) {
            // No counter row yet: the first key handed out is 1.
            cdsCONTROLE.Insert();
            cdsCONTROLE.FieldByName(QStringLiteral("CONTABELA")).SetAsString(Tabela);
            cdsCONTROLE.FieldByName(QStringLiteral("CONCAMPO")).SetAsString(Campo);
            cdsCONTROLE.FieldByName(QStringLiteral("CONVALOR")).SetAsInteger(1);
            // The user control's counter table requires it, with no default.
            if (TField* maximo = cdsCONTROLE.FindField(QStringLiteral("CONMAXVALOR")))
                maximo->SetAsInteger(0);
        }
        cdsCONTROLE.Post(); // refused when several rows matched: nothing is being edited
        ++tentativas;
        // Cleared before the apply so that a give-up message quotes only the last refusal.
        ultimoErroControle_.clear();
        bloqueioControle_.reset();
        // The error handler only records the refusal, so a stale or locked row comes back as a
        // nonzero count that loops again.
        falhas = cdsCONTROLE.ApplyUpdates(0);
    } while (falhas != 0);

    // Committed only after an apply with no errors; Release keeps the guard from rolling back the
    // committed work.
    sqlVEXASync.Commit(td);
    guard.Release();
    // The client dataset still holds the value it just applied.
    const int result = cdsCONTROLE.FieldByName(QStringLiteral("CONVALOR")).AsInteger();
    cdsCONTROLE.Close();
    return result;
}

void TDMMatriz::cdsEnvioAfterInsert() {
    // The key is committed before this row is posted, so an insert that is cancelled leaves a gap
    // in the numbering.
    cdsEnvio.FieldByName(QStringLiteral("ENVCOD"))
        .SetAsInteger(RetornaID(QStringLiteral("ENVIO"), QStringLiteral("ENVCOD")));
}

void TDMMatriz::cdsLogErrosAfterInsert() {
    cdsLogErros.FieldByName(QStringLiteral("LOGCOD"))
        .SetAsInteger(RetornaID(QStringLiteral("LOGERROS"), QStringLiteral("LOGCOD")));
}

void TDMMatriz::cdsConexaoErrosAfterInsert() {
    cdsConexaoErros.FieldByName(QStringLiteral("CONERRO_ID"))
        .SetAsInteger(RetornaID(QStringLiteral("CONEXAOERROS"), QStringLiteral("CONERRO_ID")));
}

void TDMMatriz::dspEnvioUpdateError(const EUpdateError& E) {
    // Raising here aborts the apply and reaches its caller, instead of the row being counted and
    // skipped.
    throw Exception(E.Message);
}

void TDMMatriz::dspLogErrosUpdateError(const EUpdateError& E) {
    throw Exception(E.Message);
}

void TDMMatriz::dspConexaoErrosUpdateError(const EUpdateError& E) {
    throw Exception(E.Message);
}
