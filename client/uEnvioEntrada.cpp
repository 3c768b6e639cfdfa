/*
 * Sends one queue entry's record to its branch and then deletes the entry, or reports what stopped
 * it in a TResultadoEnvio instead of recording it. The order matters: the entry's version is read
 * first, then the record is built from the current row, then the branch applies it, then the
 * delete runs only at that version. A change queued after the version read therefore keeps the
 * entry for the next send. The lease is marked as progressing on entry, and each bounded step
 * (version read, record build, remote apply, delete) runs inside its own
 * TConcessaoFilial::TChamada.
 */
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
            Entradas.FieldByName(QStringLiteral("GENERATORNAME")).AsString(),
            std::nullopt};
}

// Rethrows the stored exception to recover its message; a stored exception not derived from
// std::exception also gives an empty text.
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

// Gives the lease up before anything else. emVigor is the number quoted by the first
// EDSConcessaoPerdida among E's causes, or 0 when there is none; the walk stops at that cause.
QString AjustarConcessaoRecusada(TConcessaoFilial& Concessao, const std::exception& E) {
    Concessao.Perder();
    qint64 emVigor = 0;
    AnyCause(E, [&](const std::exception& x) {
        const auto* recusa = dynamic_cast<const EDSConcessaoPerdida*>(&x);
        if (recusa)
            emVigor = recusa->EmVigor;
        return recusa != nullptr;
    });
    // Empty when AjustarGerador declines, for example when no cause quoted a number and emVigor
    // stays 0.
    if (!Concessao.AjustarGerador(emVigor))
        return {};
    return QStringLiteral("A filial %1 recusou a concessão %2: já recebeu a concessão %3, maior "
                          "que as dadas pelo banco de sincronização (restaurado de uma cópia?). "
                          "O gerador GEN_CONCESSAO_FILIAL passou a %3 e as entradas ficam para "
                          "o próximo envio.")
        .arg(Concessao.FilCod())
        .arg(Concessao.Numero())
        .arg(emVigor);
}

TResultadoEnvio EnviarEntrada(TDSRemoteConnection& Conexao, const TEntradaEnvio& Entrada,
                              TConcessaoFilial& Concessao, TDicionarioJson* Dicionario,
                              const TAntesAplicar& AntesAplicar, const TAposAplicar& AposAplicar,
                              quint32 IdLimite) {
    // Progress is marked before the lease is checked, so a lost lease returns at once, with
    // nothing read and version -1.
    Concessao.Progresso();
    if (!Concessao.Obtida())
        return {TEnvio::ConcessaoPerdida, nullptr, -1};
    // Uses the version the sender read together with the branch's other entries, or reads it now,
    // under a call. Either way it must come before MontarJsonRegistro reads the row.
    const qint64 versao = Entrada.Versao.has_value() ? *Entrada.Versao : [&] {
        TConcessaoFilial::TChamada chamada(Concessao);
        return VersaoEntrada(DMMatriz->sqlVEXASync, Entrada.EnvCod); // before the row
    }();
    // A version of -1 means the entry has left the queue, so Ausente is returned without any
    // remote call.
    if (versao < 0)
        return {TEnvio::Ausente, nullptr, -1};
    try {
        TTabelaGenericaClient proxy(Conexao); // owns the record it sends
        std::unique_ptr<TJSONValue> json;
        {
            TConcessaoFilial::TChamada chamada(Concessao);
            proxy.setGeneratorName(Entrada.Gerador);
            proxy.setKeyField(Entrada.CampoChave);
            proxy.setTableName(Entrada.Tabela);
            json = std::make_unique<TJSONValue>(
                MontarJsonRegistro(Entrada.Tabela, Entrada.CampoChave, Entrada.Chave, Dicionario));
        }
        // The seam runs after the build's call scope has closed, outside any TChamada.
        if (AntesAplicar)
            AntesAplicar(Entrada.EnvCod);
        TConcessaoFilial::TChamada chamada(Concessao);
        // The record's ownership passes to the proxy here.
        proxy.Sincronizar(json.release());
    } catch (const std::exception& e) {
        // When the branch refused the lease, the entry stays untouched. The refusal and the
        // version are returned so that the caller can adjust the generator.
        if (CulpaDaFalha(e) == TCulpa::Concessao) {
            Concessao.Perder();
            return {TEnvio::ConcessaoPerdida, std::current_exception(), versao};
        }
        return {TEnvio::NaoEnviada, std::current_exception(), versao};
    }

    // Runs only after a successful apply and before the delete, outside any call.
    if (AposAplicar)
        AposAplicar(Entrada.EnvCod);
    try {
        TConcessaoFilial::TChamada chamada(Concessao);
        // False means the entry was queued again after the version read, or a row stayed locked.
        // The entry then stays as Mantida.
        const bool excluida =
            ExcluirEntradaEntregue(DMMatriz->sqlVEXASync, Entrada.EnvCod, versao, IdLimite);
        return {excluida ? TEnvio::Entregue : TEnvio::Mantida, nullptr, versao};
    } catch (const std::exception&) {
        return {TEnvio::NaoExcluida, std::current_exception(), versao};
    }
}
