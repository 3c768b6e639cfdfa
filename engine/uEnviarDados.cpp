#include "uEnviarDados.h"
#include "core/Exception.h"
#include "uConcessaoFilial.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uEnvioEntrada.h"
#include "uFalhaMatriz.h"
#include "uFuncoes.h"
#include "uGravarErros.h"

#include <optional>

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

// Records and logs that the branch could not be reached, or was lost; a failure of a
// headquarters database is nobody's (EFalhaMatriz) and neither recorded nor logged as the branch's.
void GravarConexaoPerdida(const std::exception& e, int filial) {
    GravarErroConexao(e, filial);
    GravarLog(QStringLiteral("Erro de Conexao com a filial ") + QString::number(filial));
}

void GravarConcessaoPerdida(int filial) {
    GravarLog(QStringLiteral("Concessão da filial ") + QString::number(filial) +
              QStringLiteral(" perdida: outro envio começou na filial; as entradas restantes "
                             "ficam para o próximo envio"));
}

void GravarFilialOcupada(int filial) {
    GravarLog(QStringLiteral("Filial ") + QString::number(filial) +
              QStringLiteral(" sendo atendida por outro envio; fica para o próximo envio"));
}

// The branch refused the lease: logged, and when the sync database's numbers were behind the
// branch's, the generator moved past them and a connection error row says so.
void GravarConcessaoRecusada(TConcessaoFilial& concessao, const std::exception& e) {
    GravarConcessaoPerdida(concessao.FilCod());
    const QString ajuste = AjustarConcessaoRecusada(concessao, e);
    if (ajuste.isEmpty())
        return;
    GravarLog(ajuste);
    GravarErroConexao(Exception(ajuste), concessao.FilCod());
}

// Connects to the branch (logged in with the lease's number when there is one) and records the
// connection test in A1_ERROS. A branch that refuses the lease, or is busy ending an older
// exchange, is left for the next send with nothing recorded against it.
std::unique_ptr<TDSRemoteConnection> Conectar(TClientDataSet& filiais, int filial,
                                              TConcessaoFilial* concessao) {
    std::unique_ptr<TDSRemoteConnection> conexao;
    try {
        GravarLog(QStringLiteral("Tetando Conectar com a filial ") + QString::number(filial));
        std::optional<TConcessaoFilial::TChamada> chamada;
        if (concessao)
            chamada.emplace(*concessao);
        conexao = ConectarFilial(filial, concessao ? concessao->Numero() : 0);
        chamada.reset();
        GravarLog(QStringLiteral("Conectado com a filial ") + QString::number(filial));
        GravarErrosFilial(filiais, 0);
    } catch (const std::exception& e) {
        if (concessao && CulpaDaFalha(e) == TCulpa::Concessao) {
            GravarConcessaoRecusada(*concessao, e);
            return nullptr;
        }
        if (CulpaDaFalha(e) == TCulpa::Ocupada) {
            GravarFilialOcupada(filial);
            return nullptr;
        }
        GravarConexaoPerdida(e, filial);
        filiais.CancelUpdates();
        GravarErrosFilial(filiais, filiais.FieldByName(QStringLiteral("A1_ERROS")).AsInteger() + 1);
    }
    return conexao;
}

// Delivers the branch's pending entries in order while the lease holds. Their versions are read
// in one request right after the list (after the login, before any row); an entry gone by then
// is left alone. When the connection breaks, or the lease is lost, the branch's
// remaining entries wait for the next send, and nothing is recorded against them.
void EnviarEntradas(TDSRemoteConnection& conexao, TConcessaoFilial& concessao,
                    const TAposAplicar& aposAplicar, const TAntesAplicar& antesAplicar,
                    const TProgressoEnvio& progresso) {
    const int filial = concessao.FilCod();
    TClientDataSet& entradas = DMMatriz->cdsEnvioFilial;
    entradas.Close();
    entradas.ParamByName(QStringLiteral("FILCOD")).Value = filial;
    entradas.Open();
    entradas.First();
    const QHash<int, qint64> versoes = [&] {
        TConcessaoFilial::TChamada chamada(concessao);
        return VersoesPendentes(DMMatriz->sqlVEXASync, filial);
    }();
    const QString quantidade = QString::number(entradas.RecordCount());
    GravarLog(QStringLiteral("Iniciando o envio de ") + quantidade +
              QStringLiteral(" Registros para Filial ") + QString::number(filial));
    TDicionarioJson dicionario; // read once for the branch's entries
    const int total = entradas.RecordCount();
    int enviadas = 0;
    for (; !entradas.Eof(); entradas.Next()) {
        if (progresso)
            progresso(filial, enviadas++, total);
        TEntradaEnvio entrada = TEntradaEnvio::Ler(entradas);
        entrada.Versao = versoes.value(entrada.EnvCod, -1);
        const TResultadoEnvio envio = EnviarEntrada(conexao, entrada, concessao, &dicionario,
                                                    antesAplicar, aposAplicar, 9999);
        if (envio.Envio == TEnvio::ConcessaoPerdida) {
            if (envio.Erro) {
                try {
                    std::rethrow_exception(envio.Erro);
                } catch (const std::exception& e) {
                    GravarConcessaoRecusada(concessao, e);
                }
            } else {
                GravarConcessaoPerdida(filial);
            }
            break;
        }
        if (!envio.Erro)
            continue;
        try {
            std::rethrow_exception(envio.Erro);
        } catch (const std::exception& e) {
            if (envio.Envio == TEnvio::NaoExcluida) {
                GravarErroEnvio(QStringLiteral("AO ATUALIZAR TABELA ENVIO: "), e, entrada.EnvCod);
                continue;
            }
            // A broken connection is the branch's failure, not the entry's: the entry stays as
            // it was, and the branch gets one connection error. So is a failure of the branch's
            // own database, after which the branch ends the session.
            if (CulpaDaFalha(e) == TCulpa::Filial) {
                GravarConexaoPerdida(e, filial);
                break;
            }
            GravarErroEnvio(QStringLiteral("AO SINCRONIZAR DADOS: "), e, entrada.EnvCod);
        }
    }
    GravarLog(QStringLiteral("Terminou o envio de ") + quantidade +
              QStringLiteral(" Registros para Filial ") + QString::number(filial));
}

// One branch's exchange under its lease, taken before the connection and released after it;
// a branch leased by another sender is left for the next send, and nothing is recorded for it.
// A branch with nothing queued gets the connection test alone, without a lease.
void EnviarFilial(TClientDataSet& filiais, int segundos, const TAposAplicar& aposAplicar,
                  const TAntesAplicar& antesAplicar, const TProgressoEnvio& progresso) {
    const int filial = filiais.FieldByName(QStringLiteral("A1_ID")).AsInteger();
    if (progresso)
        progresso(filial, 0, -1);
    if (!EntradasNaFila(DMMatriz->sqlVEXASync, filial)) {
        Conectar(filiais, filial, nullptr);
        return;
    }
    TConcessaoFilial concessao(*DMMatriz, filial, segundos);
    if (!concessao.Obtida()) {
        GravarFilialOcupada(filial);
        return;
    }
    std::unique_ptr<TDSRemoteConnection> conexao = Conectar(filiais, filial, &concessao);
    if (conexao && conexao->Connected())
        EnviarEntradas(*conexao, concessao, aposAplicar, antesAplicar, progresso);
}

} // namespace

namespace {
void EnviarFiliais(const TAposAplicar& aposAplicar, const TAntesAplicar& antesAplicar,
                   const TProgressoEnvio& progresso) {
    TClientDataSet& filiais = DMVEXACorp->cdsCadFilialLoop;
    try {
        filiais.Close();
        filiais.Open();
    } catch (const std::exception& e) {
        GravarErroConexao(e, 0);
        throw;
    }
    FecharLista fechar{filiais};
    const int segundos = ConcessaoSegundos();
    for (filiais.First(); !filiais.Eof(); filiais.Next())
        EnviarFilial(filiais, segundos, aposAplicar, antesAplicar, progresso);
}
} // namespace

void EnviarDados(const TAposAplicar& aposAplicar, const TAntesAplicar& antesAplicar,
                 const TProgressoEnvio& progresso) {
    GravarLog(QStringLiteral("Entrou no envia dados"));
    CriarModulos();
    NomearFalhaDaMatriz([&] { EnviarFiliais(aposAplicar, antesAplicar, progresso); });
}
