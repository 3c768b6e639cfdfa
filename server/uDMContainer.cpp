#include "uDMContainer.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "core/FreeMemory.h"
#include "ini/IniFile.h"
#include "uConexao.h"
#include "uConfiguracao.h"
#include "uTabelaGenerica.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <optional>

TDMContainer* DMContainer = nullptr;

TDMContainer::TDMContainer() {
    Criptograph.SetKey(4802);
    DSServer.OnCheckLogin = [this](TDSConnectEventObject& e) { DSServerCheckLogin(e); };
    DSServer.OnConnect = [this](TDSConnectEventObject& e) { DSServerConnect(e); };
    DSServer.OnDisconnect = [this](TDSConnectEventObject& e) { DSServerDisconnect(e); };
    // A stop does not wait for a session's statement, such as a wait for a row locked at the
    // branch: the statement is interrupted and the session's apply rolls back.
    DSServer.OnStop = [] {
        if (Conexao)
            Conexao->CancelOperations();
    };
    if (Conexao)
        Conexao->ServerStarting();
    DSServer.RegisterClass<TTabelaGenerica>(QStringLiteral("TTabelaGenerica"))
        .Method(QStringLiteral("setKeyField"), &TTabelaGenerica::setKeyField)
        .Method(QStringLiteral("setTableName"), &TTabelaGenerica::setTableName)
        .Method(QStringLiteral("setGeneratorName"), &TTabelaGenerica::setGeneratorName)
        .Method(QStringLiteral("getKeyField"), &TTabelaGenerica::getKeyField)
        .Method(QStringLiteral("getTableName"), &TTabelaGenerica::getTableName)
        .Method(QStringLiteral("getGeneratorName"), &TTabelaGenerica::getGeneratorName)
        .Method(QStringLiteral("EChoString"), &TTabelaGenerica::EChoString)
        .Method(QStringLiteral("Substituir"), &TTabelaGenerica::SubstituirRemoto)
        .Method(QStringLiteral("SubstituirCaracteres"),
                &TTabelaGenerica::SubstituirCaracteresRemoto)
        .Method(QStringLiteral("Sincronizar"), &TTabelaGenerica::Sincronizar);
    // The server serves from the module's creation on: a failed creation step (a missing
    // Dunmar.INI) leaves it on the default port, and its error box is shown while it listens.
    std::optional<QString> createError;
    try {
        DataModuleCreate();
    } catch (const std::exception& e) {
        createError = ExceptionMessage(e);
    }
    try {
        // The transport takes a 16-bit port: any other value would silently become another
        // port (99999 is 34463, 0 a random one) that no headquarters is configured for.
        if (DSServer.Port < 1 || DSServer.Port > 65535)
            throw Exception(QStringLiteral("Porta inválida: %1").arg(DSServer.Port));
        DSServer.Start();
    } catch (const std::exception& e) {
        StartError = ExceptionMessage(e);
    }
    if (createError)
        ShowExceptionMessage(*createError);
    if (!StartError.isEmpty())
        ShowExceptionMessage(StartError);
}

TDMContainer::~TDMContainer() {
    DSServer.Stop();
}

void TDMContainer::DataModuleCreate() {
    const QString path = Configuracao::DunmarIniPath();
    if (!QFileInfo::exists(path))
        throw Exception(Configuracao::DunmarMissingMessage());
    TIniFile ini(path);
    DSServer.Port = ini.ReadInteger(QStringLiteral("DataSnap"), QStringLiteral("Port"),
                                    Configuracao::DefaultPort);
}

namespace {
// A CHAR column gives its value back padded with blanks to its size; a VARCHAR one as stored.
bool MesmoTexto(const Variant& armazenado, const TFieldMeta& coluna, const QString& digitado) {
    const QString* texto = armazenado.Get<QString>();
    if (!texto)
        return false;
    if (coluna.DataType != TFieldType::ftFixedChar)
        return *texto == digitado;
    const qsizetype faltam = coluna.Size - digitado.toUcs4().size();
    return faltam >= 0 && *texto == digitado + QString(faltam, QLatin1Char(' '));
}
} // namespace

void TDMContainer::DSServerCheckLogin(TDSConnectEventObject& DSConnectEventObject) {
    const QString recusa = QStringLiteral("Usuário ou senha Inválidos!");
    try {
        const QString login =
            DSConnectEventObject.ConnectProperties.value(QStringLiteral("DSLogin"));
        QString senha;
        {
            QMutexLocker lock(&criptographLock_);
            Criptograph.SetStrNormal(
                DSConnectEventObject.ConnectProperties.value(QStringLiteral("DSPassword")));
            senha = Criptograph.StrEncrypt();
        }
        // A branch's CADUSU is its own: its columns may be longer or shorter than ours, and
        // CHAR or VARCHAR. The values are compared as wide texts, so an over-long input is an
        // ordinary miss instead of a truncation error that tells a stranger the column sizes.
        if (login.toUcs4().size() > TamanhoMaximo || senha.size() > TamanhoMaximo)
            throw Exception(recusa);
        TSQLConnection* connection = ConexaoInstance().GetConnection();
        TParams params;
        params.Add(QStringLiteral("login"), login);
        const TSQLResult r =
            connection->Execute(QStringLiteral("select a.usuopid, a.ususenha from cadusu a "
                                               "where a.usuopid = cast(:login as varchar(8191))"),
                                params);
        // Compared here, unit for unit: the database's "=" pads the shorter text with blanks,
        // so an enciphered password ending in a blank would also admit the password one
        // character shorter, and the reverse.
        const bool confere = std::any_of(r.Rows.begin(), r.Rows.end(), [&](const TRow& row) {
            return MesmoTexto(row.at(0), r.Fields.at(0), login) &&
                   MesmoTexto(row.at(1), r.Fields.at(1), senha);
        });
        if (!confere)
            throw Exception(recusa);
    } catch (const EDatabaseError& e) {
        if (IsConnectionFailure(e))
            throw Exception(FalhaDoBancoDaFilial(e.Message));
        throw Exception(ExceptionMessage(e));
    } catch (const std::exception& e) {
        throw Exception(ExceptionMessage(e));
    }
}

namespace {
// What the answer to a login needs to reach the sender before its own bound ends.
constexpr std::chrono::milliseconds MargemDaResposta{1000};
} // namespace

// Once the login holds a session place: the sender's lease number, when it sends one (an older
// sender does not), raises the branch's fence.
void TDMContainer::DSServerConnect(TDSConnectEventObject& DSConnectEventObject) {
    const std::optional<qint64> concessao =
        TCercaConcessao::NumeroDoLogin(DSConnectEventObject.ConnectProperties);
    if (!concessao)
        return;
    // The fence rises here: once the sender's login is answered, no older sender's record
    // lands, whether or not this one applies anything. A lower number is refused as a lost
    // lease, and older applies that do not end in time refuse the login as a busy branch, in
    // time for the sender to hear it: a login whose password check waited its turn has less
    // than the whole wait left.
    std::chrono::milliseconds espera = TCercaConcessao::EsperaPadrao;
    const qint64 restante = DSConnectEventObject.LoginDeadline.remainingTime();
    if (restante >= 0)
        espera = std::clamp(std::chrono::milliseconds(restante) - MargemDaResposta,
                            std::chrono::milliseconds(0), espera);
    ConexaoInstance().Cerca.Entrar(*concessao, espera);
    ConexaoInstance().Cerca.SetSessionLease(DSConnectEventObject.SessionId, *concessao);
}

void TDMContainer::DSServerDisconnect(TDSConnectEventObject& DSConnectEventObject) {
    if (Conexao)
        Conexao->CloseSession(DSConnectEventObject.SessionId);
    ReleaseFreeMemory(); // what the session's records took
}
