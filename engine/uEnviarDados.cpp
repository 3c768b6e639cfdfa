#include "uEnviarDados.h"
#include "core/Exception.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uFuncoes.h"
#include "uGravarErros.h"
#include "uProxy.h"

namespace {

// Closes the branch list when the step ends, also on error.
struct FecharLista {
    TClientDataSet& lista;
    ~FecharLista() {
        try {
            lista.Close();
        } catch (...) {
        }
    }
};

// Writes a branch's connection-failure count back; the result of the apply is not checked.
void GravarErrosFilial(TClientDataSet& filiais, int erros) {
    filiais.Edit();
    filiais.FieldByName(QStringLiteral("A1_ERROS")).SetAsInteger(erros);
    filiais.Post();
    filiais.ApplyUpdates(0);
}

std::unique_ptr<TDSRemoteConnection> Conectar(TClientDataSet& filiais, int filial) {
    std::unique_ptr<TDSRemoteConnection> conexao;
    try {
        GravarLog(QStringLiteral("Tetando Conectar com a filial ") + QString::number(filial));
        conexao = ConectarFilial(filial);
        GravarLog(QStringLiteral("Conectado com a filial ") + QString::number(filial));
        GravarErrosFilial(filiais, 0);
    } catch (const std::exception& e) {
        GravarLog(QStringLiteral("Erro de Conexao com a filial ") + QString::number(filial));
        GravarErroConexao(e, filial);
        filiais.CancelUpdates();
        GravarErrosFilial(filiais, filiais.FieldByName(QStringLiteral("A1_ERROS")).AsInteger() + 1);
    }
    return conexao;
}

// Deletes a delivered entry with its error rows, unless it was queued again after versao was
// read: then it stays, with its error rows, for the next send.
void ExcluirEntrada(int envCod, qint64 versao) {
    TTransactionDesc TD = NewTransactionDesc(9999);
    TSQLConnection& sync = DMMatriz->sqlVEXASync;
    TTransactionGuard guard = sync.StartTransaction(TD);
    try {
        const TParams codigo{{QString(), envCod}};
        sync.Execute(QStringLiteral("delete from LOGERROS where ENVCOD = ?"), codigo);
        if (sync.Execute(QStringLiteral("delete from Envio where ENVCOD = ?") + NaVersaoLida(),
                         TParams{{QString(), envCod}, {QString(), versao}})
                .RowsAffected == 0) {
            sync.Rollback(TD);
            return;
        }
        sync.Commit(TD);
    } catch (const std::exception& e) {
        sync.Rollback(TD);
        GravarErroEnvio(QStringLiteral("AO ATUALIZAR TABELA ENVIO: ") + ExceptionMessage(e),
                        envCod);
    }
}

void EnviarEntradas(TDSRemoteConnection& conexao, int filial, const TAposAplicar& aposAplicar) {
    TClientDataSet& entradas = DMMatriz->cdsEnvioFilial;
    entradas.Close();
    entradas.ParamByName(QStringLiteral("FILCOD")).Value = filial;
    entradas.Open();
    entradas.First();
    const QString quantidade = QString::number(entradas.RecordCount());
    GravarLog(QStringLiteral("Iniciando o envio de ") + quantidade +
              QStringLiteral(" Registros para Filial ") + QString::number(filial));
    TDicionarioJson dicionario; // read once for the branch's entries
    while (!entradas.Eof()) {
        const int envCod = entradas.FieldByName(QStringLiteral("ENVCOD")).AsInteger();
        bool enviado = false;
        qint64 versao = -1;
        {
            TTabelaGenericaClient proxy(conexao, true);
            try {
                proxy.setGeneratorName(
                    entradas.FieldByName(QStringLiteral("GENERATORNAME")).AsString());
                proxy.setKeyField(entradas.FieldByName(QStringLiteral("KEYFIELD")).AsString());
                proxy.setTableName(entradas.FieldByName(QStringLiteral("ENVTABELA")).AsString());
                versao = VersaoEntrada(DMMatriz->sqlVEXASync, envCod); // before the row is read
                auto* json = new TJSONValue(MontarJsonRegistro(
                    entradas.FieldByName(QStringLiteral("ENVTABELA")).AsString(),
                    entradas.FieldByName(QStringLiteral("KEYFIELD")).AsString(),
                    entradas.FieldByName(QStringLiteral("ENVVLCHAVE")).AsString(), &dicionario));
                proxy.Sincronizar(json); // the proxy owns the record from here on
                enviado = true;
            } catch (const std::exception& e) {
                enviado = false;
                GravarErroEnvio(QStringLiteral("AO SINCRONIZAR DADOS: ") + ExceptionMessage(e),
                                envCod);
            }
            if (enviado) {
                if (aposAplicar)
                    aposAplicar(envCod);
                ExcluirEntrada(envCod, versao);
            }
        }
        entradas.Next();
    }
    GravarLog(QStringLiteral("Terminou o envio de ") + quantidade +
              QStringLiteral(" Registros para Filial ") + QString::number(filial));
}

} // namespace

void EnviarDados(const TAposAplicar& aposAplicar) {
    GravarLog(QStringLiteral("Entrou no envia dados"));
    CriarModulos();
    TClientDataSet& filiais = DMVEXACorp->cdsCadFilialLoop;
    try {
        filiais.Close();
        filiais.Open();
    } catch (const std::exception& e) {
        GravarErroConexao(e, 0);
        throw;
    }
    FecharLista fechar{filiais};
    filiais.First();
    while (!filiais.Eof()) {
        const int filial = filiais.FieldByName(QStringLiteral("A1_ID")).AsInteger();
        std::unique_ptr<TDSRemoteConnection> conexao = Conectar(filiais, filial);
        if (conexao && conexao->Connected())
            EnviarEntradas(*conexao, filial, aposAplicar);
        conexao.reset(); // closes the branch's connection, also when a writer failed
        filiais.Next();
    }
}
