#pragma once
// Whose fault a failure is. Every connection says what it is for when it is made (DefinirOrigem),
// and every error it raises carries that; an error raised in answer to another keeps it as its
// cause. A failure of the headquarters' own databases (sync and corporate) is then nobody's: no
// writer records it against a branch or an entry, and a step that meets one ends with an error
// naming the database, whichever catch blocks it went through.
#include "core/Exception.h"

#include <exception>
#include <utility>

class TSQLConnection;

// The headquarters connection an error came from. The branch's errors are the remote client's
// (EDSConexaoFalhou, EDSConcessaoPerdida, EDSFilialOcupada, a refusal), which speaks only to
// branches.
enum class TOrigemFalha { Nenhuma, Sincronizacao, Corporativo };

// Marks the connection as the given one (its Role); the errors it raises say so.
void DefinirOrigem(TSQLConnection& Conexao, TOrigemFalha Origem);

// An error of the sync or the corporate database, its message naming the database.
class EFalhaMatriz : public Exception {
public:
    using Exception::Exception;
};

// Who answers for a failure of a send.
enum class TCulpa {
    Ninguem,   // a headquarters database failed (EFalhaMatriz names it)
    Filial,    // the link to the branch failed, or the branch ended the session (-32005)
    Concessao, // the branch refused the lease (-32006)
    Ocupada,   // the branch is still ending an older exchange (-32007): nobody's, try later
    Entrada,   // anything else: the entry
};

// Who answers for e. A failure of a headquarters database counts only when the database could not
// be reached or dropped the connection (down, unreachable, attachment lost, no answer in time);
// a statement of it that failed otherwise is the entry's.
TCulpa CulpaDaFalha(const std::exception& e);

// Raises EFalhaMatriz when e is nobody's fault (CulpaDaFalha): "Erro no banco de dados de
// sincronização: " or "Erro no banco de dados corporativo: " followed by the database's message.
// Returns otherwise.
void RelancarSeDaMatriz(const std::exception& e);

// Runs a whole step: a failure of a headquarters database leaves it as EFalhaMatriz, any other
// unchanged.
template <class F> auto NomearFalhaDaMatriz(F&& passo) -> decltype(passo()) {
    try {
        return std::forward<F>(passo)();
    } catch (const std::exception& e) {
        RelancarSeDaMatriz(e);
        throw;
    }
}
