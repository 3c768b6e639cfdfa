#include "uEnvioEntrada.h"
#include "dataset/ClientDataSet.h"
#include "remote/DSClient.h"
#include "uConcessaoFilial.h"
#include "uDMMatriz.h"
#include "uFalhaMatriz.h"
#include "uFuncoes.h"
#include "uProxy.h"

TEntradaEnvio TEntradaEnvio::Ler(TClientDataSet& Entradas) {
    return {Entradas.FieldByName(QStringLiteral("ENVCOD")).AsInteger(),
            Entradas.FieldByName(QStringLiteral("ENVTABELA")).AsString(),
            Entradas.FieldByName(QStringLiteral("ENVVLCHAVE")).AsString(),
            Entradas.FieldByName(QStringLiteral("KEYFIELD")).AsString(),
            Entradas.FieldByName(QStringLiteral("GENERATORNAME")).AsString()};
}

QString TResultadoEnvio::Mensagem() const {
    if (!Erro)
        return {};
    try {
        std::rethrow_exception(Erro);
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    } catch (...) {
        return {};
    }
}

TResultadoEnvio EnviarEntrada(TDSRemoteConnection& Conexao, const TEntradaEnvio& Entrada,
                              TConcessaoFilial& Concessao, TDicionarioJson* Dicionario,
                              const TAposAplicar& AntesAplicar, const TAposAplicar& AposAplicar,
                              quint32 IdLimite) {
    if (!Concessao.Renovar())
        return {TEnvio::ConcessaoPerdida, nullptr, -1};
    const qint64 versao = VersaoEntrada(DMMatriz->sqlVEXASync, Entrada.EnvCod); // before the row
    if (versao < 0)
        return {TEnvio::Ausente, nullptr, -1};
    try {
        TTabelaGenericaClient proxy(Conexao); // owns the record it sends
        proxy.setGeneratorName(Entrada.Gerador);
        proxy.setKeyField(Entrada.CampoChave);
        proxy.setTableName(Entrada.Tabela);
        auto json = std::make_unique<TJSONValue>(
            MontarJsonRegistro(Entrada.Tabela, Entrada.CampoChave, Entrada.Chave, Dicionario));
        if (AntesAplicar)
            AntesAplicar(Entrada.EnvCod);
        proxy.Sincronizar(json.release());
    } catch (const std::exception& e) {
        if (CulpaDaFalha(e) == TCulpa::Concessao) {
            Concessao.Perder();
            return {TEnvio::ConcessaoPerdida, nullptr, versao};
        }
        return {TEnvio::NaoEnviada, std::current_exception(), versao};
    }

    if (AposAplicar)
        AposAplicar(Entrada.EnvCod);
    try {
        const bool excluida =
            ExcluirEntradaEntregue(DMMatriz->sqlVEXASync, Entrada.EnvCod, versao, IdLimite);
        return {excluida ? TEnvio::Entregue : TEnvio::Mantida, nullptr, versao};
    } catch (const std::exception&) {
        return {TEnvio::NaoExcluida, std::current_exception(), versao};
    }
}
