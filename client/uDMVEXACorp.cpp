/*
 * Builds the corporate-database data module. It wires the CADFILIAL datasets and a table dataset
 * with a caller-set statement to SQLVEXACorp, and configures the branch quick search. Unlike the
 * sync module, it never opens its connection itself; the BeforeConnect hook reads the connection's
 * settings from the VEXASync INI just before it connects. AtivarFilial re-reads one branch through
 * cdsCadFilial2 and writes its A1_ERROS back to zero in a transaction of its own, swallowing any
 * error.
 */
#include "uDMVEXACorp.h"

#include "ini/IniFile.h"
#include "uConfiguracao.h"
#include "uDataSetTrio.h"
#include "uFalhaMatriz.h"

#include <QFile>

TDMVEXACorp* DMVEXACorp = nullptr;

TDMVEXACorp& DMVEXACorpInstance() {
    // Construction makes no connection, so creating the module cannot fail on the database.
    if (!DMVEXACorp)
        DMVEXACorp = new TDMVEXACorp;
    return *DMVEXACorp;
}

TDMVEXACorp::TDMVEXACorp() {
    DefinirOrigem(SQLVEXACorp, TOrigemFalha::Corporativo);
    SQLVEXACorp.BeforeConnect = [this] { SQLVEXACorpBeforeConnect(); };

    LigarTrio(SQLVEXACorp, sqlTabelas, dspTabelas, cdsTabelas, QStringLiteral("Tabelas"), {});
    // Callers may replace the statement through the client dataset, and generated updates quote
    // names.
    dspTabelas.Options = poAllowCommandText | poUseQuoteChar;
    dspTabelas.OnUpdateError = [this](const EUpdateError& E) { dspTabelasUpdateError(E); };

    LigarTrio(SQLVEXACorp, sqlCadFilial, dspCadFilial, cdsCadFilial, QStringLiteral("CadFilial"),
              QStringLiteral("select A1_ID, A1_ERROS, A1_LINKURL, A1_LINKPASS, A1_LINKUSER, "
                             "A1_LINKPORT \r\nfrom CADFILIAL \r\nwhere coalesce(A1_LINKURL, '') <> "
                             "''\r\nand A1_SYNC_HABILITADO = 'S'\r\nOrder By A1_ID"));
    // Keeps the client-side rows ordered by A1_ID, whatever order they are added in.
    cdsCadFilial.IndexDefs.Add(QStringLiteral("cdsCadFilialIndex2"), QStringLiteral("A1_ID"),
                               ixPrimary);
    cdsCadFilial.SetIndexName(QStringLiteral("cdsCadFilialIndex2"));

    // Only branches with at most 3 errors are iterated; AtivarFilial resetting A1_ERROS to 0
    // brings a branch back into this list.
    LigarTrio(SQLVEXACorp, sqlCadFilialLoop, dsjpCadFilialLoop, cdsCadFilialLoop,
              QStringLiteral("CadFilialLoop"),
              QStringLiteral("select A1_ERROS, A1_ID, A1_LINKURL, A1_LINKPASS, A1_LINKUSER, "
                             "A1_LINKPORT \r\nfrom CADFILIAL \r\nWhere A1_ERROS <= 3\r\nand "
                             "A1_SYNC_HABILITADO = 'S' \r\nand A1_ID <> 999\r\nand "
                             "coalesce(A1_LINKURL, '') <> ''\r\nOrder By A1_ID"));
    // LigarTrio named the provider "dspCadFilialLoop", so after this rename ProviderName has to be
    // set again or the client dataset would not find its provider.
    dsjpCadFilialLoop.Name = QStringLiteral("dsjpCadFilialLoop");
    cdsCadFilialLoop.ProviderName = dsjpCadFilialLoop.Name;

    LigarTrio(SQLVEXACorp, sqlCadFilial2, dspCadFilial2, cdsCadFilial2,
              QStringLiteral("CadFilial2"),
              QStringLiteral("select * from CadFilial where A1_ID = :FilCod"));

    LigarTrio(SQLVEXACorp, sqlBrFilial, dspBrFilial, cdsBrFilial, QStringLiteral("BrFilial"), {});
    dspBrFilial.Options = poAllowCommandText | poUseQuoteChar;
    BrFilial.NomeTabela = QStringLiteral("CADFILIAL");
    BrFilial.CampoChave = QStringLiteral("A1_ID");
    BrFilial.CampoLista = QStringLiteral("A1_RAZAO");
    BrFilial.ClientDataSet = &cdsBrFilial;
    BrFilial.ColunasGrid().Add(QStringLiteral("A1_CNPJ"), QStringLiteral("CNPJ"), 120);
    BrFilial.ColunasGrid().Add(QStringLiteral("A1_RAZAO"), QStringLiteral("Razão Social"), 330);
    BrFilial.ColunasGrid().Add(QStringLiteral("A1_ID"), {}, TDBGridColumn::DefaultWidth, false);
    BrFilial.FormWidth = 600;
    BrFilial.FormHeight = 410;
    BrFilial.CharCase = TEditCharCase::ecNormal;
    BrFilial.Cache = false;
}

TDMVEXACorp::~TDMVEXACorp() = default;

void TDMVEXACorp::SQLVEXACorpBeforeConnect() {
    if (!QFile::exists(Configuracao::VEXASyncIniPath()))
        throw Exception(Configuracao::VEXASyncMissingMessage());
    const TIniFile ini(Configuracao::VEXASyncIniPath());
    Configuracao::ApplyDatabaseSection(SQLVEXACorp, ini, Configuracao::VEXACorp);
    Configuracao::ApplyCallTimeout(SQLVEXACorp, ini);
}

void TDMVEXACorp::dspTabelasUpdateError(const EUpdateError& E) {
    throw Exception(E.Message);
}

void TDMVEXACorp::AtivarFilial(int pFilCod) {
    // Returns without touching the database.
    if (pFilCod <= 0)
        return;
    try {
        TTransactionDesc td = NewTransactionDesc(9999);
        TTransactionGuard guard = SQLVEXACorp.StartTransaction(td);
        cdsCadFilial2.Close();
        cdsCadFilial2.ParamByName(QStringLiteral("FILCOD")).Value = pFilCod;
        cdsCadFilial2.Open();
        if (cdsCadFilial2.IsEmpty())
            return; // no such branch: nothing to change
        cdsCadFilial2.Edit();
        cdsCadFilial2.FieldByName(QStringLiteral("A1_ERROS")).SetAsInteger(0);
        cdsCadFilial2.Post();
        cdsCadFilial2.ApplyUpdates(0); // a row that no longer matches is only counted
        // Committed even when the apply counted the row as not matching, since nothing else was
        // written.
        SQLVEXACorp.Commit(td);
        guard.Release();
    } catch (const std::exception&) {
        // Re-admission is best effort: the guard has rolled back, the operator may try again.
    }
}
