#include "uProxy.h"

TTabelaGenericaClient::TTabelaGenericaClient(TDSRemoteConnection& ADBXConnection)
    : TTabelaGenericaClient(ADBXConnection, true) {}

TTabelaGenericaClient::TTabelaGenericaClient(TDSRemoteConnection& ADBXConnection,
                                             bool AInstanceOwner)
    : FDBXConnection(ADBXConnection), FInstanceOwner(AInstanceOwner) {}

TTabelaGenericaClient::~TTabelaGenericaClient() {
    // Setter answers not read by a later call are read now, so they never reach the next proxy's
    // calls on the same connection.
    FDBXConnection.Drain();
    // In field order; the connection belongs to the caller.
    FsetKeyFieldCommand.reset();
    FsetTableNameCommand.reset();
    FsetGeneratorNameCommand.reset();
    FEChoStringCommand.reset();
    FgetKeyFieldCommand.reset();
    FgetTableNameCommand.reset();
    FgetGeneratorNameCommand.reset();
    FSubstituirCommand.reset();
    FSubstituirCaracteresCommand.reset();
    FSincronizarCommand.reset();
}

TDSCommand& TTabelaGenericaClient::Command(std::unique_ptr<TDSCommand>& field, const char* method) {
    if (!field) {
        auto command = std::make_unique<TDSCommand>(FDBXConnection);
        command->Text = QStringLiteral("TTabelaGenerica.") + QLatin1String(method);
        command->Prepare();
        field = std::move(command);
    }
    return *field;
}

QString TTabelaGenericaClient::CallText(std::unique_ptr<TDSCommand>& field, const char* method,
                                        std::initializer_list<QString> inputs, int resultOrdinal) {
    TDSCommand& command = Command(field, method);
    int ordinal = 0;
    for (const QString& input : inputs)
        command.Parameters[ordinal++].SetString(input);
    command.ExecuteUpdate();
    return resultOrdinal < 0 ? QString() : command.Parameters[resultOrdinal].AsString();
}

// The setters return nothing, so they are sent without waiting: their answers are read with the
// next call's, which the server runs only when they succeeded, and a setter's failure is raised
// there (Sincronizar fails with it, as it would have failed at the setter).
void TTabelaGenericaClient::SendText(std::unique_ptr<TDSCommand>& field, const char* method,
                                     const QString& input) {
    TDSCommand& command = Command(field, method);
    command.Parameters[0].SetString(input);
    command.ExecuteNoWait();
}

void TTabelaGenericaClient::setKeyField(const QString& Value) {
    SendText(FsetKeyFieldCommand, "setKeyField", Value);
}

void TTabelaGenericaClient::setTableName(const QString& Value) {
    SendText(FsetTableNameCommand, "setTableName", Value);
}

void TTabelaGenericaClient::setGeneratorName(const QString& Value) {
    SendText(FsetGeneratorNameCommand, "setGeneratorName", Value);
}

QString TTabelaGenericaClient::EChoString(const QString& pString) {
    return CallText(FEChoStringCommand, "EChoString", {pString}, 1);
}

QString TTabelaGenericaClient::getKeyField() {
    return CallText(FgetKeyFieldCommand, "getKeyField", {}, 0);
}

QString TTabelaGenericaClient::getTableName() {
    return CallText(FgetTableNameCommand, "getTableName", {}, 0);
}

QString TTabelaGenericaClient::getGeneratorName() {
    return CallText(FgetGeneratorNameCommand, "getGeneratorName", {}, 0);
}

QString TTabelaGenericaClient::Substituir(const QString& disso, const QString& paraIsso,
                                          const QString& Nisso) {
    return CallText(FSubstituirCommand, "Substituir", {disso, paraIsso, Nisso}, 3);
}

QString TTabelaGenericaClient::SubstituirCaracteres(const QString& S, const QString& C1,
                                                    const QString& C2) {
    return CallText(FSubstituirCaracteresCommand, "SubstituirCaracteres", {S, C1, C2}, 3);
}

void TTabelaGenericaClient::Sincronizar(TJSONValue* Json) {
    // An owned object is held at once, so that it is freed even when the command fails.
    std::unique_ptr<TJSONValue> owned(FInstanceOwner ? Json : nullptr);
    TDSCommand& command = Command(FSincronizarCommand, "Sincronizar");
    command.Parameters[0].SetJSONValue(owned ? owned.release() : Json, FInstanceOwner);
    command.ExecuteUpdate();
}

int TTabelaGenericaClient::PreparedCommandCount() const {
    int n = 0;
    for (const auto* field : {&FsetKeyFieldCommand, &FsetTableNameCommand,
                              &FsetGeneratorNameCommand, &FEChoStringCommand, &FgetKeyFieldCommand,
                              &FgetTableNameCommand, &FgetGeneratorNameCommand, &FSubstituirCommand,
                              &FSubstituirCaracteresCommand, &FSincronizarCommand})
        n += *field ? 1 : 0;
    return n;
}
