/*
 * Wires one sql/dsp/cds trio: it names each from the stem and chains connection, provider and
 * client dataset.
 */
#include "uDataSetTrio.h"

void LigarTrio(TSQLConnection& connection, TSQLDataSet& sql, TDataSetProvider& dsp,
               TClientDataSet& cds, const QString& stem, const QString& commandText) {
    sql.Name = QStringLiteral("sql") + stem;
    sql.SQLConnection = &connection;
    sql.CommandText = commandText;
    dsp.Name = QStringLiteral("dsp") + stem;
    dsp.DataSet = &sql;
    cds.Name = QStringLiteral("cds") + stem;
    // Renaming dsp afterwards requires resetting ProviderName.
    cds.ProviderName = dsp.Name;
    cds.SetProvider(&dsp);
}
