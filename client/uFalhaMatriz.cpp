#include "uFalhaMatriz.h"
#include "db/SQLConnection.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"

namespace {
bool EhBanco(const TSQLConnection* conexao, const QString& banco) {
    return conexao && conexao->Params.Value(QStringLiteral("Database")) == banco;
}
} // namespace

void RelancarFalhaDaMatriz(const std::exception& e) {
    if (const auto* falha = dynamic_cast<const EFalhaMatriz*>(&e))
        throw EFalhaMatriz(falha->Message);
    const auto* erro = dynamic_cast<const EDatabaseError*>(&e);
    if (!erro || !IsConnectionFailure(*erro))
        return;
    // The sync database is named first: the queue and the branch leases live there.
    if (EhBanco(DMMatriz ? &DMMatriz->sqlVEXASync : nullptr, erro->Database))
        throw EFalhaMatriz(QStringLiteral("Erro no banco de dados de sincronização: ") +
                           erro->Message);
    if (EhBanco(DMVEXACorp ? &DMVEXACorp->SQLVEXACorp : nullptr, erro->Database))
        throw EFalhaMatriz(QStringLiteral("Erro no banco de dados corporativo: ") + erro->Message);
}
