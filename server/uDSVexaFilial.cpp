#include "uDSVexaFilial.h"
#include "uConexao.h"

TDSVexaFilial* DSVexaFilial = nullptr;

TDSVexaFilial& DSVexaFilialInstance() {
    static QMutex creation;
    QMutexLocker lock(&creation);
    if (!DSVexaFilial)
        DSVexaFilial = new TDSVexaFilial; // lives until the process ends
    return *DSVexaFilial;
}

QMutex& TDSVexaFilial::ApplyLock() {
    static QMutex lock;
    return lock;
}

TDSVexaFilial::TDSVexaFilial() : dspTabela(&sqlTabela), dspTabelaFilha(&sqlTabelaFilha) {
    sqlTabela.Name = QStringLiteral("sqlTabela");
    sqlTabela.BeforeOpen = [this](TDataSet& ds) { sqlTabelaBeforeOpen(ds); };
    dspTabela.Name = QStringLiteral("dspTabela");
    dspTabela.Options = poAllowCommandText | poUseQuoteChar;
    dspTabela.UpdateMode = TUpdateMode::upWhereKeyOnly;
    dspTabela.OnUpdateError = [this](const EUpdateError& e) { dspTabelaUpdateError(e); };
    cdsTabela.Name = QStringLiteral("cdsTabela");
    cdsTabela.SetProvider(&dspTabela);

    sqlTabelaFilha.Name = QStringLiteral("sqlTabelaFilha");
    dspTabelaFilha.Name = QStringLiteral("dspTabelaFilha");
    dspTabelaFilha.Options = poAllowCommandText | poUseQuoteChar;
    dspTabelaFilha.OnUpdateError = [this](const EUpdateError& e) { dspTabelaFilhaUpdateError(e); };
    cdsTabelaFilha.Name = QStringLiteral("cdsTabelaFilha");
    cdsTabelaFilha.SetProvider(&dspTabelaFilha);
}

void TDSVexaFilial::sqlTabelaBeforeOpen(TDataSet&) {
    TSQLConnection* connection = ConexaoInstance().GetConnection();
    sqlTabela.SQLConnection = connection;
    sqlTabelaFilha.SQLConnection = connection;
}

void TDSVexaFilial::dspTabelaUpdateError(const EUpdateError& E) {
    throw Exception(E.Message);
}

void TDSVexaFilial::dspTabelaFilhaUpdateError(const EUpdateError& E) {
    throw Exception(QStringLiteral("Er01: ") + E.Message);
}
