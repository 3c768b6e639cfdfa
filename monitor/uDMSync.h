#pragma once
// The monitor's data module: its own connections to the sync and corporate databases, a
// branch's blocked queue entries with their error rows, its last connection errors, the count
// of pending entries, the branch quick search and the user control that logs operators in.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"
#include "db/SQLConnection.h"
#include "uBuscaRapida.h"
#include "uUserControl.h"

class TDMSync {
public:
    TDMSync(); // opens both connections; a failure is shown and the program asked to end
    ~TDMSync();
    TDMSync(const TDMSync&) = delete;
    TDMSync& operator=(const TDMSync&) = delete;

    TSQLConnection SQLConexao;     // sync database
    TSQLConnection SQLConexaoCorp; // corporate database

    TSQLDataSet sqlENVIO;
    TDataSource dsSqlENVIO; // links the error rows' query to the current entry
    TSQLDataSet sqlLOGERRO;
    TDataSetProvider dspENVIO;
    TClientDataSet cdsENVIO;
    TClientDataSet cdsLOGERRO; // nested in cdsENVIO through its field sqlLOGERRO

    TSQLDataSet sqlCONEXAOERROS;
    TDataSetProvider dspCONEXAOERROS;
    TClientDataSet cdsCONEXAOERROS;

    TSQLDataSet sqlPendentes;

    TSQLDataSet sqlUserControl;
    TDataSetProvider dspUserControl;
    TClientDataSet cdsUserControl;

    TSQLDataSet sqlBrBusca;
    TDataSetProvider dspBrBusca;
    TClientDataSet cdsBrBusca;
    TBuscaRapida BrBusca;

    TUserControl UserControl;

    // The error lists read at most 1 kilobyte of each message: its first 1024 bytes of UTF-8,
    // without a character cut in two.
    static QString PrimeiroKilobyte(const QByteArray& mensagem);

private:
    void DataModuleCreate();
    void SQLConexaoBeforeConnect();
    void SQLConexaoCorpBeforeConnect();
    void cdsLOGERROCalcFields(TDataSet& DataSet);
};

extern TDMSync* DMSync;
