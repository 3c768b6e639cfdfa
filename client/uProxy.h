#pragma once
// Typed client of the branch server's remote class TTabelaGenerica: one method per remote
// method, each running "TTabelaGenerica.<method>" on an open connection that outlives the
// proxy. Commands are prepared on first use and reused.
#include "remote/DSClient.h"

#include <memory>

class TTabelaGenericaClient {
public:
    // With AInstanceOwner true (the default) a JSON object given to Sincronizar belongs to the
    // proxy's command from then on; otherwise the caller keeps it.
    explicit TTabelaGenericaClient(TDSRemoteConnection& ADBXConnection);
    TTabelaGenericaClient(TDSRemoteConnection& ADBXConnection, bool AInstanceOwner);
    ~TTabelaGenericaClient();
    TTabelaGenericaClient(const TTabelaGenericaClient&) = delete;
    TTabelaGenericaClient& operator=(const TTabelaGenericaClient&) = delete;

    void setKeyField(const QString& Value);
    void setTableName(const QString& Value);
    void setGeneratorName(const QString& Value);
    QString EChoString(const QString& pString);
    QString getKeyField();
    QString getTableName();
    QString getGeneratorName();
    QString Substituir(const QString& disso, const QString& paraIsso, const QString& Nisso);
    QString SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2);
    void Sincronizar(TJSONValue* Json);

    int PreparedCommandCount() const; // commands made so far (each method's made once)

private:
    TDSCommand& Command(std::unique_ptr<TDSCommand>& field, const char* method);
    QString CallText(std::unique_ptr<TDSCommand>& field, const char* method,
                     std::initializer_list<QString> inputs, int resultOrdinal);
    void SendText(std::unique_ptr<TDSCommand>& field, const char* method, const QString& input);

    TDSRemoteConnection& FDBXConnection;
    bool FInstanceOwner;
    std::unique_ptr<TDSCommand> FsetKeyFieldCommand;
    std::unique_ptr<TDSCommand> FsetTableNameCommand;
    std::unique_ptr<TDSCommand> FsetGeneratorNameCommand;
    std::unique_ptr<TDSCommand> FEChoStringCommand;
    std::unique_ptr<TDSCommand> FgetKeyFieldCommand;
    std::unique_ptr<TDSCommand> FgetTableNameCommand;
    std::unique_ptr<TDSCommand> FgetGeneratorNameCommand;
    std::unique_ptr<TDSCommand> FSubstituirCommand;
    std::unique_ptr<TDSCommand> FSubstituirCaracteresCommand;
    std::unique_ptr<TDSCommand> FSincronizarCommand;
};
