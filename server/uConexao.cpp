/*
 * Keeps one database connection per client session in a map guarded by mutex_, keyed by the
 * session the calling thread serves. GetConnection makes and configures a connection on first use,
 * CloseSession drops it with the session's lease, and CancelOperations interrupts every one of
 * them.
 */
#include "uConexao.h"
#include "ini/IniFile.h"
#include "remote/DSServer.h"
#include "uConfiguracao.h"

TConexao* Conexao = nullptr;

TConexao& ConexaoInstance() {
    static QMutex creation;
    // Racing first callers still make only one instance.
    QMutexLocker lock(&creation);
    if (!Conexao)
        Conexao = new TConexao; // lives as long as the process
    return *Conexao;
}

QString FalhaDoBancoDaFilial(const QString& message) {
    return QStringLiteral("Erro no banco de dados da filial: ") + message;
}

TConexao::~TConexao() = default;

TSQLConnection* TConexao::GetConnection() {
    const int session = TDSSessionManager::GetThreadSessionId();
    QMutexLocker lock(&mutex_);
    auto it = FConnection.find(session);
    if (it != FConnection.end())
        return it->second.get();
    auto connection = std::make_unique<TSQLConnection>();
    // Configured from the branch section of Dunmar.INI; it is not opened here.
    Configuracao::ApplyDatabaseSection(*connection, TIniFile(Configuracao::DunmarIniPath()),
                                       Configuracao::FilialCorp);
    TSQLConnection* result = connection.get();
    FConnection.emplace(session, std::move(connection));
    return result;
}

void TConexao::CloseSession(int sessionId) {
    // The lease is dropped even when the session never made a connection.
    Cerca.CloseSession(sessionId);
    std::unique_ptr<TSQLConnection> connection;
    {
        QMutexLocker lock(&mutex_);
        auto it = FConnection.find(sessionId);
        if (it == FConnection.end())
            return;
        connection = std::move(it->second);
        FConnection.erase(it);
    }
    connection->Close(); // outside the lock: detaching may take a moment
}

void TConexao::CancelOperations() {
    // Set before the lock, so Stopping() is already true while the loop below runs.
    stopping_ = true;
    QMutexLocker lock(&mutex_);
    for (auto& [session, connection] : FConnection)
        connection->CancelOperation(1000); // waiting on the server, not being sent
}

int TConexao::Count() const {
    QMutexLocker lock(&mutex_);
    return int(FConnection.size());
}
