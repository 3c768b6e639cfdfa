#pragma once
// Database connections of the branch server's client sessions, one per session, made from
// Dunmar.INI when the session first needs one (its login check); and the fence that keeps the
// sessions' lease numbers.
#include "db/SQLConnection.h"
#include "uConcessao.h"

#include <QMutex>
#include <atomic>
#include <map>
#include <memory>

class TConexao {
public:
    TConexao() = default;
    ~TConexao();

    // The connection of the session the calling thread serves; made (not opened) on first use.
    TSQLConnection* GetConnection();
    // Closes and forgets a session's connection and lease number; a session that never made a
    // connection costs nothing.
    void CloseSession(int sessionId);
    int Count() const;
    // Interrupts the statements the sessions' connections are running (the server is stopping);
    // from then on Stopping() is true, so that no new apply begins.
    void CancelOperations();
    bool Stopping() const { return stopping_; }
    void ServerStarting() { stopping_ = false; } // a server of this process serves (again)

    TCercaConcessao Cerca;

private:
    mutable QMutex mutex_;
    std::atomic<bool> stopping_{false};
    std::map<int, std::unique_ptr<TSQLConnection>> FConnection;
};

// The message of a failure of a session's database connection (the database down, unreachable
// or lost): no request of the session can be served until it answers again.
QString FalhaDoBancoDaFilial(const QString& message);

// The process-wide instance, created by the first login check.
extern TConexao* Conexao;
TConexao& ConexaoInstance(); // creates it when missing
