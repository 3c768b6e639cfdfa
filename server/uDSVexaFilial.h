#pragma once
// The provider module through which the branch server writes replicated rows: one trio for
// the session's table (rows found by key) and one for its child tables (rows found by all
// their columns). One process-wide instance; an apply leases a module for its whole length
// (TDSVexaFilialLease), so concurrent applies never share one module's datasets.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"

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

private:
    void sqlTabelaBeforeOpen(TDataSet& DataSet);
    void dspTabelaUpdateError(const EUpdateError& E);
    void dspTabelaFilhaUpdateError(const EUpdateError& E);
};

extern TDSVexaFilial* DSVexaFilial;
// The process-wide module, created on first use (the desktop host creates it lazily).
TDSVexaFilial& DSVexaFilialInstance();

// A provider module for one record apply: the process-wide module when it is free, otherwise a
// spare one (made when needed; a few are kept for later applies, the others freed). Ending the
// lease closes the module's datasets, so no rows of the record stay behind.
class TDSVexaFilialLease {
public:
    TDSVexaFilialLease();
    ~TDSVexaFilialLease();
    TDSVexaFilialLease(const TDSVexaFilialLease&) = delete;
    TDSVexaFilialLease& operator=(const TDSVexaFilialLease&) = delete;

    TDSVexaFilial& Module() const { return *module_; }

private:
    TDSVexaFilial* module_;
};
