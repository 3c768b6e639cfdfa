#pragma once
// Data module over the corporate database: the branch register CADFILIAL seen three ways
// (branches that receive queued rows, branches to send to, one branch by id), a table
// dataset whose statement callers set, and the re-admission of a branch.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"
#include "db/SQLConnection.h"
#include "uBuscaRapida.h"

class TDMVEXACorp {
public:
    TDMVEXACorp(); // the connection opens on first need
    ~TDMVEXACorp();
    TDMVEXACorp(const TDMVEXACorp&) = delete;
    TDMVEXACorp& operator=(const TDMVEXACorp&) = delete;

    TSQLConnection SQLVEXACorp;

    TSQLDataSet sqlTabelas;
    TDataSetProvider dspTabelas;
    TClientDataSet cdsTabelas;
    TSQLDataSet sqlCadFilial;
    TDataSetProvider dspCadFilial;
    TClientDataSet cdsCadFilial;
    TSQLDataSet sqlCadFilialLoop;
    TDataSetProvider dsjpCadFilialLoop;
    TClientDataSet cdsCadFilialLoop;
    TSQLDataSet sqlCadFilial2;
    TDataSetProvider dspCadFilial2;
    TClientDataSet cdsCadFilial2;
    TSQLDataSet sqlBrFilial;
    TDataSetProvider dspBrFilial;
    TClientDataSet cdsBrFilial;
    TBuscaRapida BrFilial; // quick search over the branch register

    // Sets the branch's A1_ERROS back to 0 so that the sending step tries it again.
    // Ids of 0 or less are ignored; every error is rolled back and not reported.
    void AtivarFilial(int pFilCod);

private:
    void SQLVEXACorpBeforeConnect();
    void dspTabelasUpdateError(const EUpdateError& E);
};

extern TDMVEXACorp* DMVEXACorp;    // created on demand; lives until the program ends
TDMVEXACorp& DMVEXACorpInstance(); // DMVEXACorp, created first when there is none
