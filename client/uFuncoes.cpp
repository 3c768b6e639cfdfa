#include "uFuncoes.h"

#include "Criptograph.h"
#include "core/ProgramDir.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uFalhaMatriz.h"
#include "uProxy.h"
#include "uReservaEntrada.h"

#include <QDateTime>
#include <QFile>

namespace {
const quint16 ChaveCriptografia = 4802;

// Opens cds on "Select * From <tabela> Where <campo> = <valor>"; the value travels as a text
// parameter, which Firebird compares as it would the quoted value, and the statement stays
// prepared from one key to the next.
void AbrirPorChave(TClientDataSet& cds, const QString& tabela, const QString& campo,
                   const QString& valor) {
    cds.Close();
    cds.CommandText = QStringLiteral("Select * From ") + NomeNaInstrucao(tabela) +
                      QStringLiteral(" Where ") + NomeNaInstrucao(campo) +
                      QStringLiteral(" = :VALORCHAVE");
    cds.Params.Clear();
    cds.Params.Add(QStringLiteral("VALORCHAVE"), valor);
    cds.Open();
}
} // namespace

const QString& NomeNaInstrucao(const QString& Nome) {
    if (!Nome.isEmpty() && !IsPlainIdentifier(Nome))
        throw Exception(QStringLiteral("Nome de tabela ou campo inválido: \"%1\"").arg(Nome));
    return Nome;
}

void CriarModulos() {
    DMVEXACorpInstance();
    DMMatrizInstance();
}

void GravarLog(const QString& Msg) {
    try {
        const TIniFile ini(Configuracao::VEXASyncIniPath());
        if (!ini.ReadBool(QStringLiteral("ServicoMatriz"), QStringLiteral("HabilitarLog"), false))
            return;
        QFile log(ProgramDir() + QStringLiteral("LOG.TXT"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QString line =
            QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")) +
            QStringLiteral(" ---> ") + Msg + QStringLiteral("\r\n");
        log.write(line.toUtf8());
    } catch (...) {
        // The log is optional: a line that cannot be written is lost, never reported.
    }
}

const QSet<QString>& TDicionarioJson::Excluidas(const QString& Tabela) {
    auto found = excluidas_.constFind(Tabela);
    if (found != excluidas_.cend())
        return *found;
    TClientDataSet& excecoes = DMMatriz->cdsEXCEPTIONFIELD;
    excecoes.Close();
    excecoes.ParamByName(QStringLiteral("EXTABLE")).Value = Tabela;
    excecoes.Open();
    QSet<QString> excluidas{QStringLiteral("VREG")};
    for (excecoes.First(); !excecoes.Eof(); excecoes.Next())
        excluidas.insert(excecoes.FieldByName(QStringLiteral("EXFIELD")).AsString().toUpper());
    excecoes.Close();
    return *excluidas_.insert(Tabela, excluidas);
}

const QList<TDicionarioJson::TFilha>& TDicionarioJson::Filhas(const QString& Tabela) {
    auto found = filhas_.constFind(Tabela);
    if (found != filhas_.cend())
        return *found;
    TSQLQuery& filhas = DMMatriz->sqlDicionarioTabelasFilhas;
    filhas.Close();
    filhas.ParamByName(QStringLiteral("TABLENAME_MAE")).Value = Tabela;
    filhas.Open();
    QList<TFilha> lista;
    for (filhas.First(); !filhas.Eof(); filhas.Next())
        lista << TFilha{filhas.FieldByName(QStringLiteral("TABLENAME_FILHA")).AsString(),
                        filhas.FieldByName(QStringLiteral("FIELDNAME_FK_FILHA_MAE")).AsString(),
                        filhas.FieldByName(QStringLiteral("PK_FIELDNAME")).AsString(),
                        filhas.FieldByName(QStringLiteral("GENERATOR")).AsString()};
    filhas.Close();
    return *filhas_.insert(Tabela, lista);
}

TJSONValue MontarJsonRegistro(const QString& Tabela, const QString& CampoChave,
                              const QString& ValorChave, TDicionarioJson* Dicionario) {
    CriarModulos();
    TDicionarioJson lido; // read afresh when the caller keeps none
    TDicionarioJson& dicionario = Dicionario ? *Dicionario : lido;
    TClientDataSet& cdsTabelas = DMVEXACorp->cdsTabelas;
    AbrirPorChave(cdsTabelas, Tabela, CampoChave, ValorChave);
    if (cdsTabelas.IsEmpty())
        throw ERegistroDeletado();
    TJSONValue json = RegistroParaJson(Tabela, dicionario);
    MontarJsonTabelasFilhas(json, Tabela, ValorChave, dicionario);
    GravarLog(JsonToString(json));
    return json;
}

TJSONValue RegistroParaJson(const QString& Tabela, TDicionarioJson& Dicionario) {
    const QSet<QString>& excluidas = Dicionario.Excluidas(Tabela);
    TJSONValue json = TJSONValue::object();
    for (TField* field : DMVEXACorp->cdsTabelas.Fields()) {
        const QString& nome = field->FieldName();
        if (excluidas.contains(nome.trimmed().toUpper()))
            continue;
        const std::string chave = nome.toStdString();
        if (field->IsNull())
            json[chave] = nullptr;
        else if (field->DataType() == TFieldType::ftFMTBcd) // a number with all its digits
            json[chave] = JsonExactNumber(field->AsDecimal().ToString());
        else if (field->DataType() == TFieldType::ftBlob) // bytes: one character per byte
            json[chave] = field->Value().ToString();
        else if (field->DataType() == TFieldType::ftFloat ||
                 field->DataType() == TFieldType::ftSingle) // every digit the value needs
            json[chave] = FloatToRoundTripText(field->AsFloat());
        else
            json[chave] = field->AsString();
    }
    return json;
}

void MontarJsonTabelasFilhas(TJSONValue& Json, const QString& Tabela, const QString& ValorChave,
                             TDicionarioJson& Dicionario) {
    TClientDataSet& cdsTabelas = DMVEXACorp->cdsTabelas;
    for (const TDicionarioJson::TFilha& f : Dicionario.Filhas(Tabela)) {
        TJSONValue filha = TJSONValue::object();
        filha["FK_FIELDNAME"] = f.CampoFk;
        filha["PK_FIELDNAME"] = f.CampoPk;
        filha["GENERATOR"] = f.Gerador;

        AbrirPorChave(cdsTabelas, f.Tabela, f.CampoFk, ValorChave);
        TJSONValue linhas = TJSONValue::array();
        for (cdsTabelas.First(); !cdsTabelas.Eof(); cdsTabelas.Next())
            linhas.push_back(RegistroParaJson(f.Tabela, Dicionario));
        filha["DATA"] = std::move(linhas);
        Json[f.Tabela.toStdString()] = std::move(filha);
    }
}

std::unique_ptr<TDSRemoteConnection> ConectarFilial(int FilCod) {
    auto conexao = std::make_unique<TDSRemoteConnection>();
    TClientDataSet& filial = DMVEXACorpInstance().cdsCadFilial2;
    filial.Close();
    filial.ParamByName(QStringLiteral("FILCOD")).Value = FilCod;
    filial.Open();
    if (filial.IsEmpty())
        throw Exception(QStringLiteral("Erro ao localizar a filial ") + QString::number(FilCod));

    conexao->Params.SetValue(QStringLiteral("port"),
                             QString::number(filial.FieldByName("A1_LINKPORT").AsInteger()));
    conexao->Params.SetValue(QStringLiteral("HostName"),
                             filial.FieldByName(QStringLiteral("A1_LINKURL")).AsString());
    conexao->Params.Add(QStringLiteral("DSLogin=") +
                        filial.FieldByName(QStringLiteral("A1_LINKUSER")).AsString());
    // The enciphered text goes to the cipher code unit for code unit (NUL and 0x80-0x9F too).
    TCriptograph cripto;
    cripto.SetKey(ChaveCriptografia);
    cripto.SetStrEncrypt(filial.FieldByName(QStringLiteral("A1_LINKPASS")).AsString());
    conexao->Params.Add(QStringLiteral("DSPassword=") + cripto.StrNormal());
    // Each call after the login, its request and its whole reply, within EsperaFilialSegundos.
    const TIniFile ini(Configuracao::VEXASyncIniPath());
    conexao->Params.SetValue(QStringLiteral("CommunicationTimeout"),
                             QString::number(Configuracao::EsperaFilialSegundos(ini) * 1000));
    conexao->Open();
    return conexao;
}

void ReenfileirarEntrada(int FilCod, const QString& Tabela, const QString& Chave) {
    TDMMatriz& dm = DMMatrizInstance();
    TSQLConnection& sync = dm.sqlVEXASync;
    const TParams registro{{QString(), FilCod}, {QString(), Tabela}, {QString(), Chave}};
    for (;;) {
        TTransactionDesc td = NewTransactionDesc(9999);
        TTransactionGuard guard = sync.StartTransaction(td);
        const TSQLResult achada = sync.Execute(
            QStringLiteral("select first 1 ENVCOD from ENVIO where ENVOK = 'N' and FILCOD = ? and "
                           "ENVTABELA = ? and ENVVLCHAVE = ? order by ENVCOD"),
            registro);
        if (achada.Rows.isEmpty()) {
            const int envCod = dm.RetornaID(QStringLiteral("ENVIO"), QStringLiteral("ENVCOD"));
            sync.ExecuteUncounted(
                QStringLiteral("insert into ENVIO (ENVCOD, FILCOD, ENVTABELA, ENVVLCHAVE, ENVBLOQ, "
                               "ENVOK) values (?, ?, ?, ?, 'N', 'N')"),
                TParams{{QString(), envCod}, registro[0], registro[1], registro[2]});
        } else {
            const int envCod = achada.Rows[0][0].ToInt();
            if (!MarcarEntradaReenfileirada(sync, envCod))
                continue; // delivered or written by another program meanwhile: look again
            sync.ExecuteUncounted(QStringLiteral("update ENVIO set ENVBLOQ = 'N' where ENVCOD = ?"),
                                  TParams{{QString(), envCod}});
        }
        sync.Commit(td);
        return;
    }
}

namespace {
// Deletes a resent entry with its error rows, unless it was queued again since versao was read
// (then false, and the entry stays with its error rows).
bool ExcluirBloqueada(int envCod, qint64 versao) {
    try {
        return ExcluirEntradaEntregue(DMMatriz->sqlVEXASync, envCod, versao, 999);
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e);
        throw Exception(ExceptionMessage(e));
    }
}

// ConectarFilial with its error behind "Erro ao conectar na filial: ".
std::unique_ptr<TDSRemoteConnection> ConectarNaFilial(int FilCod) {
    try {
        return ConectarFilial(FilCod);
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e); // the branch register could not be read
        throw Exception(QStringLiteral("Erro ao conectar na filial: ") + ExceptionMessage(e));
    }
}
} // namespace

QString TestarConexao(const QString& Texto, int FilCod) {
    std::unique_ptr<TDSRemoteConnection> conexao = ConectarNaFilial(FilCod);
    TTabelaGenericaClient proxy(*conexao); // freed before the connection
    try {
        return proxy.EChoString(Texto);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("Error ao executar função EChoString no servidor: ") +
                        ExceptionMessage(e));
    }
}

namespace {
QString EnviarBloqueado(int FilCod, const TAposAplicar& AposAplicar,
                        const TAposAplicar& AntesAplicar) {
    TClientDataSet& entrada = DMMatrizInstance().cdsEnvioPrimeiro;
    entrada.Close();
    entrada.ParamByName(QStringLiteral("FILCOD")).Value = FilCod;
    entrada.Open();
    if (entrada.IsEmpty())
        return {};
    const int envCod = entrada.FieldByName(QStringLiteral("ENVCOD")).AsInteger();
    const QString tabela = entrada.FieldByName(QStringLiteral("ENVTABELA")).AsString();
    const QString chave = entrada.FieldByName(QStringLiteral("ENVVLCHAVE")).AsString();
    const QString campoChave = entrada.FieldByName(QStringLiteral("KEYFIELD")).AsString();
    const QString gerador = entrada.FieldByName(QStringLiteral("GENERATORNAME")).AsString();

    // Sent only while claimed here, so that no other sender has the entry in flight meanwhile.
    TReservasEnvio reservas(DMMatriz->sqlVEXASync);
    const std::optional<TTransactionGuard> reserva = reservas.Reservar(FilCod, tabela, chave);
    if (!reserva)
        return QStringLiteral("O registro %1 = %2 da tabela %3 está sendo enviado para a filial "
                              "neste momento. Tente novamente em instantes.")
            .arg(campoChave, chave, tabela);
    const qint64 versao = VersaoEntrada(DMMatriz->sqlVEXASync, envCod); // before the row is read
    if (versao < 0)
        return {}; // delivered by another sender since it was read

    // A claim the server ended on the way (its attachment ended) no longer keeps other senders
    // out: the entry goes back to the queue, for the engine's next send to deliver the newest
    // row.
    const auto reservaPerdida = [&](const QString& aviso) {
        ReenfileirarEntrada(FilCod, tabela, chave);
        return aviso.arg(campoChave, chave, tabela);
    };
    try {
        std::unique_ptr<TDSRemoteConnection> conexao = ConectarNaFilial(FilCod);
        TTabelaGenericaClient proxy(*conexao); // freed before the connection
        proxy.setKeyField(campoChave);
        proxy.setTableName(tabela);
        proxy.setGeneratorName(gerador);
        auto json = std::make_unique<TJSONValue>(MontarJsonRegistro(tabela, campoChave, chave));
        if (!reservas.Mantida())
            return reservaPerdida(QStringLiteral(
                "O registro %1 = %2 da tabela %3 não foi enviado: a conexão com o banco de "
                "sincronização caiu e a reserva do registro foi perdida. A entrada voltou para a "
                "fila e será enviada no próximo envio."));
        if (AntesAplicar)
            AntesAplicar(envCod);
        proxy.Sincronizar(json.release());
    } catch (const ERegistroDeletado&) {
        // Never deliverable: it leaves the queue, so that the branch's next blocked entry can go.
        if (!ExcluirBloqueada(envCod, versao))
            return QStringLiteral("O registro %1 = %2 da tabela %3 voltou a existir na matriz e "
                                  "foi enfileirado novamente. A entrada continua na fila.")
                .arg(campoChave, chave, tabela);
        return QStringLiteral("O registro %1 = %2 da tabela %3 não existe mais na matriz e não "
                              "pode ser enviado. A entrada foi retirada da fila com seus erros.")
            .arg(campoChave, chave, tabela);
    }
    if (!reservas.Mantida())
        return reservaPerdida(QStringLiteral(
            "O registro %1 = %2 da tabela %3 foi enviado, mas a conexão com o banco de "
            "sincronização caiu durante o envio e a reserva do registro foi perdida. A entrada "
            "voltou para a fila e será enviada novamente no próximo envio."));

    if (AposAplicar)
        AposAplicar(envCod);
    ExcluirBloqueada(envCod, versao);
    return {};
}
} // namespace

QString EnviarPrimeiroBloqueado(int FilCod, const TAposAplicar& AposAplicar,
                                const TAposAplicar& AntesAplicar) {
    try {
        return EnviarBloqueado(FilCod, AposAplicar, AntesAplicar);
    } catch (const std::exception& e) {
        RelancarFalhaDaMatriz(e);
        throw;
    }
}
