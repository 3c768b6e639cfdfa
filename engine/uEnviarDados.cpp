#include "uEnviarDados.h"
#include "core/Exception.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uFalhaMatriz.h"
#include "uFuncoes.h"
#include "uGravarErros.h"
#include "uProxy.h"
#include "uReservaEntrada.h"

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

// Logs and records that the branch could not be reached, or was lost.
void GravarConexaoPerdida(const std::exception& e, int filial) {
    GravarLog(QStringLiteral("Erro de Conexao com a filial ") + QString::number(filial));
    GravarErroConexao(e, filial);
}

std::unique_ptr<TDSRemoteConnection> Conectar(TClientDataSet& filiais, int filial) {
    std::unique_ptr<TDSRemoteConnection> conexao;
    try {
        GravarLog(QStringLiteral("Tetando Conectar com a filial ") + QString::number(filial));
        conexao = ConectarFilial(filial);
        GravarLog(QStringLiteral("Conectado com a filial ") + QString::number(filial));
        GravarErrosFilial(filiais, 0);
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e); // the branch's link data could not be read or written
        GravarConexaoPerdida(e, filial);
        filiais.CancelUpdates();
        GravarErrosFilial(filiais, filiais.FieldByName(QStringLiteral("A1_ERROS")).AsInteger() + 1);
    }
    return conexao;
}

// Deletes a delivered entry with its error rows, unless it was queued again after versao was
// read: then it stays, with its error rows, for the next send.
void ExcluirEntrada(int envCod, qint64 versao) {
    try {
        ExcluirEntradaEntregue(DMMatriz->sqlVEXASync, envCod, versao, 9999);
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e);
        GravarErroEnvio(QStringLiteral("AO ATUALIZAR TABELA ENVIO: ") + ExceptionMessage(e),
                        envCod);
    }
}

// The outcome of one entry's exchange with its branch.
enum class TEnvio { Entregue, Falhou, ConexaoPerdida, ReservaPerdida };

// Sends one claimed entry: the remote calls, and the record built only now, after the claim,
// so that no record older than one already applied for the entry reaches the branch. The claim
// is asked for before the record goes and once the branch applied it: lost on the way, another
// sender may have sent a newer record meanwhile, which this one may have overtaken.
TEnvio EnviarEntrada(TDSRemoteConnection& conexao, int filial, TClientDataSet& entradas, int envCod,
                     TReservasEnvio& reservas, TDicionarioJson& dicionario,
                     const TAposAplicar& antesAplicar) {
    TTabelaGenericaClient proxy(conexao, true);
    try {
        const QString tabela = entradas.FieldByName(QStringLiteral("ENVTABELA")).AsString();
        const QString campoChave = entradas.FieldByName(QStringLiteral("KEYFIELD")).AsString();
        proxy.setGeneratorName(entradas.FieldByName(QStringLiteral("GENERATORNAME")).AsString());
        proxy.setKeyField(campoChave);
        proxy.setTableName(tabela);
        auto json = std::make_unique<TJSONValue>(MontarJsonRegistro(
            tabela, campoChave, entradas.FieldByName(QStringLiteral("ENVVLCHAVE")).AsString(),
            &dicionario));
        if (!reservas.Mantida())
            return TEnvio::ReservaPerdida;
        if (antesAplicar)
            antesAplicar(envCod);
        proxy.Sincronizar(json.release()); // the proxy owns the record from here on
        return reservas.Mantida() ? TEnvio::Entregue : TEnvio::ReservaPerdida;
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e); // the row or the entry could not be read
        // A broken connection is the branch's failure, not the entry's: the entry stays as it
        // was, and the branch gets one connection error. So is a failure of the branch's own
        // database, after which the branch ends the session.
        if (!conexao.Connected()) {
            GravarConexaoPerdida(e, filial);
            return TEnvio::ConexaoPerdida;
        }
        GravarErroEnvio(QStringLiteral("AO SINCRONIZAR DADOS: ") + ExceptionMessage(e), envCod);
        return TEnvio::Falhou;
    }
}

// Delivers the branch's pending entries in order. An entry that another sender has in flight
// (claimed), or that is gone since the list was read, is left as it is and nothing is recorded
// for it. When the connection breaks, the branch's remaining entries wait for the next send.
void EnviarEntradas(TDSRemoteConnection& conexao, int filial, TReservasEnvio& reservas,
                    const TAposAplicar& aposAplicar, const TAposAplicar& antesAplicar) {
    TClientDataSet& entradas = DMMatriz->cdsEnvioFilial;
    entradas.Close();
    entradas.ParamByName(QStringLiteral("FILCOD")).Value = filial;
    entradas.Open();
    entradas.First();
    const QString quantidade = QString::number(entradas.RecordCount());
    GravarLog(QStringLiteral("Iniciando o envio de ") + quantidade +
              QStringLiteral(" Registros para Filial ") + QString::number(filial));
    TDicionarioJson dicionario; // read once for the branch's entries
    for (; !entradas.Eof(); entradas.Next()) {
        const int envCod = entradas.FieldByName(QStringLiteral("ENVCOD")).AsInteger();
        const QString tabela = entradas.FieldByName(QStringLiteral("ENVTABELA")).AsString();
        const QString chave = entradas.FieldByName(QStringLiteral("ENVVLCHAVE")).AsString();
        const std::optional<TTransactionGuard> reserva = reservas.Reservar(filial, tabela, chave);
        if (!reserva)
            continue;
        // Read before the row is built; gone when another sender delivered the entry meanwhile.
        const qint64 versao = VersaoEntrada(DMMatriz->sqlVEXASync, envCod);
        if (versao < 0)
            continue;
        const TEnvio envio =
            EnviarEntrada(conexao, filial, entradas, envCod, reservas, dicionario, antesAplicar);
        if (envio == TEnvio::ConexaoPerdida)
            break;
        if (envio == TEnvio::ReservaPerdida) {
            // Not the entry's fault: nothing is recorded against it, and nothing is deleted.
            GravarLog(QStringLiteral("Reserva da entrada ") + QString::number(envCod) +
                      QStringLiteral(" perdida durante o envio para a filial ") +
                      QString::number(filial) + QStringLiteral("; a entrada volta para a fila"));
            ReenfileirarEntrada(filial, tabela, chave);
            continue;
        }
        if (envio == TEnvio::Entregue) {
            if (aposAplicar)
                aposAplicar(envCod);
            ExcluirEntrada(envCod, versao);
        }
    }
    GravarLog(QStringLiteral("Terminou o envio de ") + quantidade +
              QStringLiteral(" Registros para Filial ") + QString::number(filial));
}

} // namespace

namespace {
void EnviarFiliais(const TAposAplicar& aposAplicar, const TAposAplicar& antesAplicar) {
    TClientDataSet& filiais = DMVEXACorp->cdsCadFilialLoop;
    try {
        filiais.Close();
        filiais.Open();
    } catch (const std::exception& e) {
        GravarErroConexao(e, 0);
        throw;
    }
    FecharLista fechar{filiais};
    TReservasEnvio reservas(DMMatriz->sqlVEXASync);
    filiais.First();
    while (!filiais.Eof()) {
        const int filial = filiais.FieldByName(QStringLiteral("A1_ID")).AsInteger();
        std::unique_ptr<TDSRemoteConnection> conexao = Conectar(filiais, filial);
        if (conexao && conexao->Connected())
            EnviarEntradas(*conexao, filial, reservas, aposAplicar, antesAplicar);
        conexao.reset(); // closes the branch's connection, also when a writer failed
        filiais.Next();
    }
}
} // namespace

void EnviarDados(const TAposAplicar& aposAplicar, const TAposAplicar& antesAplicar) {
    GravarLog(QStringLiteral("Entrou no envia dados"));
    CriarModulos();
    try {
        EnviarFiliais(aposAplicar, antesAplicar);
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e);
        throw;
    }
}
