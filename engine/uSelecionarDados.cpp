#include "uSelecionarDados.h"
#include "core/Exception.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uFuncoes.h"

namespace {
// Closes the corporate connection when the step ends, also on error.
struct FecharCorporativo {
    ~FecharCorporativo() {
        try {
            DMVEXACorp->SQLVEXACorp.Close();
        } catch (...) {
        }
    }
};
} // namespace

void SelecionarDados() {
    GravarLog(QStringLiteral("Entrou no Selecionar Dados"));
    CriarModulos();
    DMVEXACorp->SQLVEXACorp.Open();
    FecharCorporativo fechar;
    DMVEXACorp->cdsCadFilial.Close();
    TClientDataSet& dicionario = DMMatriz->cdsDicionario;
    dicionario.Close();
    dicionario.Open();
    dicionario.First();
    while (!dicionario.Eof()) {
        ProcTable(dicionario.FieldByName(QStringLiteral("TABLENAME")).AsString(),
                  dicionario.FieldByName(QStringLiteral("KEYFIELD")).AsString());
        dicionario.Next();
    }
}

void ProcTable(const QString& Tabela, const QString& CampoChave) {
    GravarLog(QStringLiteral("Inicio Procedure ProcTable(") + Tabela + QStringLiteral(", ") +
              CampoChave + QStringLiteral(")"));
    TClientDataSet& tabelas = DMVEXACorp->cdsTabelas;
    TClientDataSet& filiais = DMVEXACorp->cdsCadFilial;
    TClientDataSet& envio = DMMatriz->cdsEnvio;
    tabelas.Close();
    tabelas.CommandText = QStringLiteral("Select ") + NomeNaInstrucao(CampoChave) +
                          QStringLiteral(", VREG From ") + NomeNaInstrucao(Tabela) +
                          QStringLiteral(" where VREG > 0");
    GravarLog(QStringLiteral("Executando select -> \"") + tabelas.CommandText +
              QStringLiteral("\""));
    tabelas.Open();
    tabelas.First();
    GravarLog(QString::number(tabelas.RecordCount()) +
              QStringLiteral(" Registros localizados a ser gravado na tavela ENVIO"));
    while (!tabelas.Eof()) {
        if (!filiais.Active())
            filiais.Open();
        filiais.First();
        while (!filiais.Eof()) {
            const QString chave = tabelas.FieldByName(CampoChave).AsString();
            const int filial = filiais.FieldByName(QStringLiteral("A1_ID")).AsInteger();
            // VREG goes back to 0 in the last branch's pair only: reset by an earlier pair, it
            // would leave a branch whose pair then fails without the row's change for good.
            const bool ultimaFilial = filiais.RecNo() == filiais.RecordCount();
            TTransactionDesc TDSync = NewTransactionDesc(9999);
            TTransactionGuard guardSync = DMMatriz->sqlVEXASync.StartTransaction(TDSync);
            TTransactionDesc TDCorp = NewTransactionDesc(9999);
            TTransactionGuard guardCorp = DMVEXACorp->SQLVEXACorp.StartTransaction(TDCorp);
            try {
                envio.Close();
                envio.ParamByName(QStringLiteral("FILCOD")).Value = filial;
                envio.ParamByName(QStringLiteral("TABELA")).Value = Tabela;
                envio.ParamByName(QStringLiteral("CHAVE")).Value = chave;
                envio.Open();
                const bool naFila = !envio.IsEmpty();
                if (naFila)
                    envio.Edit();
                else
                    envio.Append();
                envio.FieldByName(QStringLiteral("FILCOD")).SetAsInteger(filial);
                envio.FieldByName(QStringLiteral("ENVTABELA")).SetAsString(Tabela);
                envio.FieldByName(QStringLiteral("ENVVLCHAVE")).SetAsString(chave);
                envio.FieldByName(QStringLiteral("ENVBLOQ")).SetAsString(QStringLiteral("N"));
                envio.FieldByName(QStringLiteral("ENVOK")).SetAsString(QStringLiteral("N"));
                envio.Post();
                envio.ApplyUpdates(0);
                if (naFila) // queued again: a sender that read the entry before must not delete it
                    MarcarEntradaReenfileirada(
                        DMMatriz->sqlVEXASync,
                        envio.FieldByName(QStringLiteral("ENVCOD")).AsInteger());

                if (ultimaFilial) {
                    tabelas.Edit();
                    tabelas.FieldByName(QStringLiteral("VREG")).SetAsInteger(0);
                    tabelas.Post();
                    tabelas.ApplyUpdates(0);
                }

                DMMatriz->sqlVEXASync.Commit(TDSync);
                DMVEXACorp->SQLVEXACorp.Commit(TDCorp);
            } catch (const std::exception& e) {
                const QString message = ExceptionMessage(e);
                envio.CancelUpdates();
                tabelas.CancelUpdates();
                DMMatriz->sqlVEXASync.Rollback(TDSync);
                DMVEXACorp->SQLVEXACorp.Rollback(TDCorp);
                throw Exception(message);
            }
            filiais.Next();
        }
        tabelas.Next();
    }
    GravarLog(QStringLiteral("Fim Procedure ProcTable(") + Tabela + QStringLiteral(", ") +
              CampoChave + QStringLiteral(")"));
}
