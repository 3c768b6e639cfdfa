/*
 * Decides who answers for an exception by walking its chain of causes. Each connection is tagged
 * with a role string, and the errors it raises carry that role. FalhaDaMatriz finds the first
 * cause that is either an already-named EFalhaMatriz or a connection failure of a tagged
 * headquarters database. CulpaDaFalha checks the causes in a fixed order: headquarters, lease
 * refusal, busy branch, branch link, and otherwise the entry. So a headquarters failure anywhere
 * in the chain outranks any branch error.
 */
#include "uFalhaMatriz.h"
#include "db/SQLConnection.h"
#include "remote/DSClient.h"

#include <optional>

namespace {
// The connection roles, as TSQLConnection::Role holds them.
const QString PapelSincronizacao = QStringLiteral("matriz.sincronizacao");
const QString PapelCorporativo = QStringLiteral("matriz.corporativo");

// Any other role, an empty one included, gives Nenhuma, so a connection failure on an untagged
// connection is not counted as the headquarters'.
TOrigemFalha OrigemDoPapel(const QString& papel) {
    if (papel == PapelSincronizacao)
        return TOrigemFalha::Sincronizacao;
    if (papel == PapelCorporativo)
        return TOrigemFalha::Corporativo;
    return TOrigemFalha::Nenhuma;
}

// The first failure, from e inwards, of a connection to a headquarters database that was lost or
// could not be made, already named or named now.
std::optional<EFalhaMatriz> FalhaDaMatriz(const std::exception& e) {
    std::optional<EFalhaMatriz> falha;
    AnyCause(e, [&falha](const std::exception& x) {
        // An already-named failure keeps its message as it is, so the database prefix is never
        // added twice.
        if (const auto* nomeada = dynamic_cast<const EFalhaMatriz*>(&x)) {
            falha.emplace(nomeada->Message);
            return true;
        }
        const auto* erro = dynamic_cast<const EDatabaseError*>(&x);
        // A database error that is not a connection failure returns false, and the walk goes on to
        // inner causes.
        if (!erro || !IsConnectionFailure(*erro))
            return false;
        switch (OrigemDoPapel(erro->Role)) {
        case TOrigemFalha::Sincronizacao:
            falha.emplace(QStringLiteral("Erro no banco de dados de sincronização: ") +
                          erro->Message);
            return true;
        case TOrigemFalha::Corporativo:
            falha.emplace(QStringLiteral("Erro no banco de dados corporativo: ") + erro->Message);
            return true;
        // Untagged connection failures fall through, and the walk continues.
        default:
            return false;
        }
    });
    return falha;
}
} // namespace

void DefinirOrigem(TSQLConnection& Conexao, TOrigemFalha Origem) {
    switch (Origem) {
    case TOrigemFalha::Sincronizacao:
        Conexao.Role = PapelSincronizacao;
        break;
    case TOrigemFalha::Corporativo:
        Conexao.Role = PapelCorporativo;
        break;
    case TOrigemFalha::Nenhuma:
        // Clearing the role makes this connection's failures count as nobody's headquarters
        // failure.
        Conexao.Role.clear();
        break;
    }
}

TCulpa CulpaDaFalha(const std::exception& e) {
    // Checked first, so for example a sync database drop wrapped inside a branch error is Ninguem,
    // not Filial.
    if (FalhaDaMatriz(e))
        return TCulpa::Ninguem;
    if (AnyCause(e, [](const std::exception& x) {
            return dynamic_cast<const EDSConcessaoPerdida*>(&x) != nullptr;
        }))
        return TCulpa::Concessao;
    if (AnyCause(e, [](const std::exception& x) {
            return dynamic_cast<const EDSFilialOcupada*>(&x) != nullptr;
        }))
        return TCulpa::Ocupada;
    if (AnyCause(e, [](const std::exception& x) {
            return dynamic_cast<const EDSConexaoFalhou*>(&x) != nullptr;
        }))
        return TCulpa::Filial;
    // Reached only when no cause matched any earlier test.
    return TCulpa::Entrada;
}

void RelancarSeDaMatriz(const std::exception& e) {
    // Throws a copy of the named failure; returns normally when the chain holds none.
    if (std::optional<EFalhaMatriz> falha = FalhaDaMatriz(e))
        throw *falha;
}
