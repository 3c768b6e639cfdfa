#include "uDMContainer.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "ini/IniFile.h"
#include "uConexao.h"
#include "uConfiguracao.h"
#include "uTabelaGenerica.h"

#include <QFileInfo>
#include <optional>

TDMContainer* DMContainer = nullptr;

TDMContainer::TDMContainer() {
    Criptograph.SetKey(4802);
    DSServer.OnConnect = [this](TDSConnectEventObject& e) { DSServerConnect(e); };
    DSServer.OnDisconnect = [this](TDSConnectEventObject& e) { DSServerDisconnect(e); };
    // A stop does not wait for a session's statement, such as a wait for a row locked at the
    // branch: the statement is interrupted and the session's apply rolls back.
    DSServer.OnStop = [] {
        if (Conexao)
            Conexao->CancelOperations();
    };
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

void TDMContainer::DSServerConnect(TDSConnectEventObject& DSConnectEventObject) {
    try {
        TSQLConnection* connection = ConexaoInstance().GetConnection();
        TParams params;
        params.Add(QStringLiteral("login"),
                   DSConnectEventObject.ConnectProperties.value(QStringLiteral("DSLogin")));
        {
            QMutexLocker lock(&criptographLock_);
            Criptograph.SetStrNormal(
                DSConnectEventObject.ConnectProperties.value(QStringLiteral("DSPassword")));
            params.Add(QStringLiteral("senha"), Criptograph.StrEncrypt());
        }
        TSQLResult r = connection->Execute(
            QStringLiteral(
                "select 1 from cadusu a where a.usuopid = :login and a.ususenha = :senha"),
            params);
        if (r.Rows.isEmpty())
            throw Exception(QStringLiteral("Usuário ou senha Inválidos!"));
    } catch (const std::exception& e) {
        throw Exception(ExceptionMessage(e));
    }
}

void TDMContainer::DSServerDisconnect(TDSConnectEventObject& DSConnectEventObject) {
    if (Conexao)
        Conexao->CloseSession(DSConnectEventObject.SessionId);
}
