#pragma once
// Data module over the sync database: the queue, its error rows, the replication dictionary
// and the key counter RetornaID that hands out the keys of new queue and error rows.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"
#include "db/SQLConnection.h"

#include <QHash>
#include <optional>

class TDMMatriz {
public:
    TDMMatriz(); // tries to open sqlVEXASync; an error is shown, never thrown
    ~TDMMatriz();
    TDMMatriz(const TDMMatriz&) = delete;
    TDMMatriz& operator=(const TDMMatriz&) = delete;

    TSQLConnection sqlVEXASync;

    TSQLDataSet sqlEnvio;
    TDataSetProvider dspEnvio;
    TClientDataSet cdsEnvio;
    TSQLDataSet sqlCONTROLE;
    TDataSetProvider dspCONTROLE;
    TClientDataSet cdsCONTROLE;
    TSQLDataSet sqlLogErros;
    TDataSetProvider dspLogErros;
    TClientDataSet cdsLogErros;
    TSQLDataSet sqlEnvioFilial;
    TDataSetProvider dspEnvioFilial;
    TClientDataSet cdsEnvioFilial;
    TSQLDataSet sqlConexaoErros;
    TDataSetProvider dspConexaoErros;
    TClientDataSet cdsConexaoErros;
    TSQLDataSet sqlDicionario;
    TDataSetProvider dspDicionario;
    TClientDataSet cdsDicionario;
    TSQLDataSet sqlCountErros;
    TDataSetProvider dspCountErros;
    TClientDataSet cdsCountErros;
    TSQLDataSet sqlEnvioPrimeiro;
    TDataSetProvider dspEnvioPrimeiro;
    TClientDataSet cdsEnvioPrimeiro;
    TSQLDataSet sqlEXCEPTIONFIELD;
    TDataSetProvider dspEXCEPTIONFIELD;
    TClientDataSet cdsEXCEPTIONFIELD;
    TSQLQuery sqlDicionarioTabelasFilhas;

    // Next key of a table's key column from CONTROLE, committed at once in a transaction of
    // its own. Concurrent callers (other processes) are detected by the update matching the
    // value read and retried after 10 ms; gives up after MaxTentativas failed attempts or
    // once MaxEsperaMs have passed. A counter row held by another transaction for the
    // connection's lock wait ends it at once with that lock conflict (an EDatabaseError that
    // IsLockConflict recognises): the caller's entry waits, the rest of its step goes on.
    int RetornaID(const QString& Tabela, const QString& Campo);
    static constexpr int MaxTentativas = 300;
    static constexpr int MaxEsperaMs = 60000;

    // Branch leases of this program whose release failed (branch -> lease number): the
    // program's next take of such a branch takes it without waiting for it to expire.
    QHash<int, qint64> ConcessoesNaoLiberadas;

private:
    void DataModuleCreate();
    void sqlVEXASyncBeforeConnect();
    void cdsEnvioAfterInsert();
    void cdsLogErrosAfterInsert();
    void cdsConexaoErrosAfterInsert();
    void dspEnvioUpdateError(const EUpdateError& E);
    void dspLogErrosUpdateError(const EUpdateError& E);
    void dspConexaoErrosUpdateError(const EUpdateError& E);

    QString ultimoErroControle_; // why the last counter update was refused
    std::optional<EDatabaseError> bloqueioControle_; // the last refusal, when a lock conflict
};

extern TDMMatriz* DMMatriz;    // created on demand; lives until the program ends
TDMMatriz& DMMatrizInstance(); // DMMatriz, created first when there is none
