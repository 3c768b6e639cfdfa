#include "uFuncoes.h"

#include "Criptograph.h"
#include "core/ProgramDir.h"
#include "ini/IniFile.h"
#include "uConcessaoFilial.h"
#include "uConfiguracao.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEntradaFila.h"
#include "uEnvioEntrada.h"
#include "uFalhaMatriz.h"
#include "uProxy.h"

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
    GravarLog([&Msg] { return Msg; });
}

void GravarLog(const std::function<QString()>& Msg) {
    try {
        const TIniFile ini(Configuracao::VEXASyncIniPath());
        if (!ini.ReadBool(QStringLiteral("ServicoMatriz"), QStringLiteral("HabilitarLog"), false))
            return;
        QFile log(ProgramDir() + QStringLiteral("LOG.TXT"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QString line =
            QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")) +
            QStringLiteral(" ---> ") + Msg() + QStringLiteral("\r\n");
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
    GravarLog([&json] { return JsonToString(json); }); // the text only for a log that is on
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

std::unique_ptr<TDSRemoteConnection> ConectarFilial(int FilCod, qint64 Concessao,
                                                    int EsperaChamadaMs) {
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
    if (Concessao > 0)
        conexao->Params.SetValue(QStringLiteral("Concessao"), QString::number(Concessao));
    // Each call after the login, its request and its whole reply, within EsperaFilialSegundos,
    // and while bytes move: EsperaSilencioFilialSegundos without any ends it.
    const TIniFile ini(Configuracao::VEXASyncIniPath());
    conexao->Params.SetValue(QStringLiteral("CommunicationTimeout"),
                             QString::number(EsperaChamadaMs > 0
                                                 ? EsperaChamadaMs
                                                 : Configuracao::EsperaFilialSegundos(ini) * 1000));
    conexao->Params.SetValue(
        QStringLiteral("IdleTimeout"),
        QString::number(Configuracao::EsperaSilencioFilialSegundos(ini) * 1000));
    conexao->Open();
    return conexao;
}

namespace {
// ConectarFilial with its error behind "Erro ao conectar na filial: ".
std::unique_ptr<TDSRemoteConnection> ConectarNaFilial(int FilCod, qint64 Concessao = 0,
                                                      int EsperaChamadaMs = 0) {
    try {
        return ConectarFilial(FilCod, Concessao, EsperaChamadaMs);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("Erro ao conectar na filial: ") + ExceptionMessage(e));
    }
}
} // namespace

QString TestarConexao(const QString& Texto, int FilCod) {
    return NomearFalhaDaMatriz([&] {
        // A few bytes each way: the echo has the login's bound, not a record's.
        std::unique_ptr<TDSRemoteConnection> conexao =
            ConectarNaFilial(FilCod, 0, EsperaLoginFilialMs);
        TTabelaGenericaClient proxy(*conexao); // freed before the connection
        try {
            return proxy.EChoString(Texto);
        } catch (const std::exception& e) {
            throw Exception(QStringLiteral("Error ao executar função EChoString no servidor: ") +
                            ExceptionMessage(e));
        }
    });
}

namespace {
// The notice of an entry of Tabela with CampoChave = Chave.
QString Aviso(const QString& texto, const TEntradaEnvio& entrada) {
    return texto.arg(entrada.CampoChave, entrada.Chave, entrada.Tabela);
}

// An entry whose row no longer exists can never be delivered: it leaves the queue with its
// error rows, so that the branch's next blocked entry can go, unless the row came back and the
// entry was queued again since Versao was read.
QString RetirarEntrada(const TEntradaEnvio& entrada, qint64 versao) {
    const bool retirada =
        ExcluirEntradaEntregue(DMMatriz->sqlVEXASync, entrada.EnvCod, versao, 999);
    if (!retirada)
        return Aviso(QStringLiteral("O registro %1 = %2 da tabela %3 voltou a existir na matriz e "
                                    "foi enfileirado novamente. A entrada continua na fila."),
                     entrada);
    return Aviso(QStringLiteral("O registro %1 = %2 da tabela %3 não existe mais na matriz e não "
                                "pode ser enviado. A entrada foi retirada da fila com seus erros."),
                 entrada);
}

// The branch's oldest blocked entry; false when it has none.
bool LerPrimeiroBloqueado(int FilCod, TEntradaEnvio& entrada) {
    TClientDataSet& primeira = DMMatrizInstance().cdsEnvioPrimeiro;
    primeira.Close();
    primeira.ParamByName(QStringLiteral("FILCOD")).Value = FilCod;
    primeira.Open();
    if (primeira.IsEmpty())
        return false;
    entrada = TEntradaEnvio::Ler(primeira);
    return true;
}

QString EnviarBloqueado(int FilCod, const TAposAplicar& AposAplicar,
                        const TAntesAplicar& AntesAplicar) {
    TEntradaEnvio entrada;
    if (!LerPrimeiroBloqueado(FilCod, entrada))
        return {};
    const int segundos = ConcessaoSegundos();
    const QString ocupada =
        QStringLiteral("A filial %1 está sendo atendida por outro envio neste momento. Tente "
                       "novamente quando ele terminar; um envio interrompido libera a filial em no "
                       "máximo %2 segundos.")
            .arg(FilCod)
            .arg(segundos);
    const QString perdida = QStringLiteral("O registro %1 = %2 da tabela %3 não foi enviado: outro "
                                           "envio começou na filial durante este. A entrada "
                                           "continua na fila como estava. Tente novamente em "
                                           "instantes.");
    TConcessaoFilial concessao(*DMMatriz, FilCod, segundos);
    if (!concessao.Obtida())
        return ocupada;
    std::unique_ptr<TDSRemoteConnection> conexao;
    try {
        TConcessaoFilial::TChamada chamada(concessao);
        conexao = ConectarNaFilial(FilCod, concessao.Numero());
    } catch (const std::exception& e) {
        if (CulpaDaFalha(e) == TCulpa::Ocupada)
            return ocupada;
        if (CulpaDaFalha(e) != TCulpa::Concessao)
            throw;
        const QString ajuste = AjustarConcessaoRecusada(concessao, e);
        return ajuste.isEmpty() ? Aviso(perdida, entrada) : ajuste;
    }
    // The entry is read again now that the branch's fence stands at this lease: what was read
    // before the login may have been delivered or replaced meanwhile.
    if (!LerPrimeiroBloqueado(FilCod, entrada))
        return {};
    const TResultadoEnvio envio =
        EnviarEntrada(*conexao, entrada, concessao, nullptr, AntesAplicar, AposAplicar, 999);
    conexao.reset(); // the exchange with the branch is over
    if (envio.Envio == TEnvio::ConcessaoPerdida) {
        if (envio.Erro) {
            try {
                std::rethrow_exception(envio.Erro);
            } catch (const std::exception& e) {
                if (const QString ajuste = AjustarConcessaoRecusada(concessao, e);
                    !ajuste.isEmpty())
                    return ajuste;
            }
        }
        return Aviso(perdida, entrada);
    }
    if (envio.Envio == TEnvio::NaoExcluida)
        std::rethrow_exception(envio.Erro); // to the operator unchanged
    if (envio.Envio == TEnvio::NaoEnviada) {
        try {
            std::rethrow_exception(envio.Erro); // to the operator unchanged
        } catch (const ERegistroDeletado&) {
            return RetirarEntrada(entrada, envio.Versao);
        }
    }
    return {};
}
} // namespace

QString EnviarPrimeiroBloqueado(int FilCod, const TAposAplicar& AposAplicar,
                                const TAntesAplicar& AntesAplicar) {
    return NomearFalhaDaMatriz([&] { return EnviarBloqueado(FilCod, AposAplicar, AntesAplicar); });
}
