#pragma once
// Wires a dataset trio of a data module: the SQL dataset on the connection, the provider over
// it and the client dataset over the provider, named "sql", "dsp" and "cds" + stem.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"

void LigarTrio(TSQLConnection& connection, TSQLDataSet& sql, TDataSetProvider& dsp,
               TClientDataSet& cds, const QString& stem, const QString& commandText);
