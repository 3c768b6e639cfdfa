#pragma once
// Routines the headquarters programs share: the text log, the record JSON of a queued row,
// the connection to a branch server and the resend of a branch's oldest blocked entry.
#include "core/Exception.h"
#include "remote/DSClient.h"
#include "uEntradaFila.h"
#include "json/JsonText.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

// Appends "DD/MM/YYYY - HH:MM:SS ---> Msg" to LOG.TXT in the program folder when
// [ServicoMatriz] HabilitarLog is on in VEXASync.INI (read at every call). Never raises.
void GravarLog(const QString& Msg);
// GravarLog of the text Msg gives, which is built only when the log is on.
void GravarLog(const std::function<QString()>& Msg);

// A table or column name to paste into a statement: a non-empty one must be a plain identifier
// (raises otherwise); an empty one is left to the database, whose error then names the problem.
const QString& NomeNaInstrucao(const QString& Nome);

// Creates the corporate module DMVEXACorp and then the sync module DMMatriz when they do not
// exist yet; they live until the program ends.
void CriarModulos();

// The corporate row of a queued entry no longer exists.
class ERegistroDeletado : public Exception {
public:
    ERegistroDeletado() : Exception(QStringLiteral("Registro pode ter sido deletado!")) {}
};

// The dictionary rows the record JSON builder reads for a table: the columns its rows leave out
// and its child tables, each read from the sync database on first use. The sending step keeps
// one for a branch's entries, which are rows of a few tables.
class TDicionarioJson {
public:
    struct TFilha {
        QString Tabela, CampoFk, CampoPk, Gerador;
    };
    // Upper-cased names of the columns left out of Tabela's rows (VREG always).
    const QSet<QString>& Excluidas(const QString& Tabela);
    // Tabela's child tables, as DICIONARIO_TABELAS_FILHAS lists them.
    const QList<TFilha>& Filhas(const QString& Tabela);

private:
    QHash<QString, QSet<QString>> excluidas_;
    QHash<QString, QList<TFilha>> filhas_;
};

// Record JSON of the corporate row Tabela.CampoChave = ValorChave with its child tables;
// raises "Registro pode ter sido deletado!" when there is no such row. Without Dicionario the
// dictionary rows are read afresh.
TJSONValue MontarJsonRegistro(const QString& Tabela, const QString& CampoChave,
                              const QString& ValorChave, TDicionarioJson* Dicionario = nullptr);
// The current row of DMVEXACorp->cdsTabelas as column pairs, without Tabela's excluded
// columns and VREG.
TJSONValue RegistroParaJson(const QString& Tabela, TDicionarioJson& Dicionario);
// Adds to Json one pair per child table of Tabela, with the child rows of ValorChave.
void MontarJsonTabelasFilhas(TJSONValue& Json, const QString& Tabela, const QString& ValorChave,
                             TDicionarioJson& Dicionario);

// Open connection to the server of branch FilCod, logged in with its link user and password and,
// when Concessao is positive, with that number of the sender's lease on the branch. Each call
// has EsperaChamadaMs when positive, else EsperaFilialSegundos.
std::unique_ptr<TDSRemoteConnection> ConectarFilial(int FilCod, qint64 Concessao = 0,
                                                    int EsperaChamadaMs = 0);
// The bound of a branch server's login, which the connection test's echo keeps too.
constexpr int EsperaLoginFilialMs = 10000;
// The branch server's echo of Texto, within EsperaLoginFilialMs after the login.
QString TestarConexao(const QString& Texto, int FilCod);

// Sends the branch's oldest blocked queue entry again under the branch's lease; on success
// deletes it with its error rows, unless it was queued again meanwhile. Does nothing when the
// branch has no blocked entry. Returns a notice for the operator when the entry was not sent:
// another sender is serving the branch, or the lease was lost during the send (the entry stays
// blocked as it was), or its row no longer exists at the headquarters (it is removed with its
// error rows, since it can never be delivered, unless the row came back and the entry was queued
// again meanwhile); empty otherwise. Test seams: AntesAplicar runs once the record is built,
// just before the branch applies it; AposAplicar between the branch's apply and the delete.
QString EnviarPrimeiroBloqueado(int FilCod, const TAposAplicar& AposAplicar = {},
                                const TAntesAplicar& AntesAplicar = {});
