#pragma once
// The provider module through which the branch server writes replicated rows: one trio for
// the session's table (rows found by key) and one for its child tables (rows found by all
// their columns). One instance per process; calls use it one at a time (ApplyLock).
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"

#include <QMutex>

class TDSVexaFilial {
public:
    TDSVexaFilial();
    TDSVexaFilial(const TDSVexaFilial&) = delete;
    TDSVexaFilial& operator=(const TDSVexaFilial&) = delete;

    TSQLDataSet sqlTabela;
    TDataSetProvider dspTabela;
    TClientDataSet cdsTabela;
    TSQLDataSet sqlTabelaFilha;
    TDataSetProvider dspTabelaFilha;
    TClientDataSet cdsTabelaFilha;

    // Held for a whole record apply: the module's datasets and the generators are shared.
    static QMutex& ApplyLock();

private:
    void sqlTabelaBeforeOpen(TDataSet& DataSet);
    void dspTabelaUpdateError(const EUpdateError& E);
    void dspTabelaFilhaUpdateError(const EUpdateError& E);
};

extern TDSVexaFilial* DSVexaFilial;
// The process-wide module, created on first use (the desktop host creates it lazily).
TDSVexaFilial& DSVexaFilialInstance();
