#include "uSelecionarDados.h"
#include "core/Exception.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uFalhaMatriz.h"
#include "uFuncoes.h"

#include <QDeadlineTimer>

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

// Why a row's key cannot be queued (ENVVLCHAVE holds TamanhoChaveEnvio characters); empty when
// it can.
QString RecusaDaChave(const QString& tabela, const QString& chave) {
    const qsizetype caracteres = chave.toUcs4().size();
    if (caracteres <= TamanhoChaveEnvio)
        return {};
    return QStringLiteral("A chave \"%1\" da tabela %2 tem %3 caracteres e a fila de envio "
                          "aceita no máximo %4: o registro não foi enfileirado.")
        .arg(chave, tabela)
        .arg(caracteres)
        .arg(TamanhoChaveEnvio);
}

// The entry of a row stayed locked elsewhere (a sender stopped inside its delete, say) for the
// senders' wait: the row is left for the next filling.
class EEntradaBloqueada : public Exception {
public:
    using Exception::Exception;
};

// Finds the unsent entry of the branch, table and key and writes it again at once, so that a
// sender that read it before leaves it queued (its row lock holds until the pair ends); false
// when there is none. An entry that a sender delivered and deleted between the lookup and this
// write is gone: the lookup runs again, and then finds none or one queued since. An entry still
// locked elsewhere after EsperaBloqueioSegundos (at most one and a half of it in all) raises
// EEntradaBloqueada.
bool LocalizarEntrada(TClientDataSet& envio, int filial, const QString& Tabela,
                      const QString& chave, const TAposLocalizar& aposLocalizar) {
    const QDeadlineTimer prazo(EsperaBloqueioSegundos * 1000);
    for (;;) {
        envio.Close();
        envio.ParamByName(QStringLiteral("FILCOD")).Value = filial;
        envio.ParamByName(QStringLiteral("TABELA")).Value = Tabela;
        envio.ParamByName(QStringLiteral("CHAVE")).Value = chave;
        envio.Open();
        if (envio.IsEmpty())
            return false;
        const int envCod = envio.FieldByName(QStringLiteral("ENVCOD")).AsInteger();
        if (aposLocalizar)
            aposLocalizar(envCod);
        if (MarcarEntradaReenfileirada(DMMatriz->sqlVEXASync, envCod))
            return true;
        // Another try may wait a whole lock wait again: only one that can end well before the
        // deadline is made. A try that waited the lock out leaves less than that.
        if (prazo.remainingTime() < EsperaBloqueioSegundos * 1000 / 2)
            throw EEntradaBloqueada(
                QStringLiteral("O registro de chave \"%1\" da tabela %2 ficou para o próximo "
                               "preenchimento: a entrada %3 da filial %4 ficou bloqueada por "
                               "outro programa por %5 s.")
                    .arg(chave, Tabela)
                    .arg(envCod)
                    .arg(filial)
                    .arg(EsperaBloqueioSegundos));
    }
}

// The step itself; SelecionarDados names a failing headquarters database.
void Selecionar(const TAposLocalizar& aposLocalizar) {
    DMVEXACorp->SQLVEXACorp.Open();
    FecharCorporativo fechar;
    DMVEXACorp->cdsCadFilial.Close();
    TClientDataSet& dicionario = DMMatriz->cdsDicionario;
    dicionario.Close();
    dicionario.Open();
    dicionario.First();
    QStringList recusados;
    while (!dicionario.Eof()) {
        recusados +=
            ProcTable(dicionario.FieldByName(QStringLiteral("TABLENAME")).AsString(),
                      dicionario.FieldByName(QStringLiteral("KEYFIELD")).AsString(), aposLocalizar);
        dicionario.Next();
    }
    if (!recusados.isEmpty())
        throw Exception(recusados.join(QLatin1Char('\n')));
}
} // namespace

void SelecionarDados(const TAposLocalizar& aposLocalizar) {
    GravarLog(QStringLiteral("Entrou no Selecionar Dados"));
    CriarModulos();
    NomearFalhaDaMatriz([&] { Selecionar(aposLocalizar); });
}

QStringList ProcTable(const QString& Tabela, const QString& CampoChave,
                      const TAposLocalizar& aposLocalizar) {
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
    QStringList recusados;
    for (; !tabelas.Eof(); tabelas.Next()) {
        const QString chave = tabelas.FieldByName(CampoChave).AsString();
        if (const QString recusa = RecusaDaChave(Tabela, chave); !recusa.isEmpty()) {
            GravarLog(recusa);
            recusados << recusa;
            continue;
        }
        if (!filiais.Active())
            filiais.Open();
        filiais.First();
        while (!filiais.Eof()) {
            const int filial = filiais.FieldByName(QStringLiteral("A1_ID")).AsInteger();
            // VREG goes back to 0 in the last branch's pair only: reset by an earlier pair, it
            // would leave a branch whose pair then fails without the row's change for good.
            const bool ultimaFilial = filiais.RecNo() == filiais.RecordCount();
            TTransactionDesc TDSync = NewTransactionDesc(9999);
            TDSync.LockTimeout = EsperaBloqueioSegundos; // a locked entry waits no longer
            TTransactionGuard guardSync = DMMatriz->sqlVEXASync.StartTransaction(TDSync);
            TTransactionDesc TDCorp = NewTransactionDesc(9999);
            TTransactionGuard guardCorp = DMVEXACorp->SQLVEXACorp.StartTransaction(TDCorp);
            try {
                // Committed with VREG = 0, the pair always leaves an unsent entry of the row.
                const bool naFila = LocalizarEntrada(envio, filial, Tabela, chave, aposLocalizar);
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
                // The row keeps its VREG mark (the last branch's pair was not committed) and
                // the filling goes on with the next row.
                if (dynamic_cast<const EEntradaBloqueada*>(&e)) {
                    GravarLog(message);
                    break;
                }
                throw Exception(message);
            }
            filiais.Next();
        }
    }
    GravarLog(QStringLiteral("Fim Procedure ProcTable(") + Tabela + QStringLiteral(", ") +
              CampoChave + QStringLiteral(")"));
    return recusados;
}
