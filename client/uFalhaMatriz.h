#pragma once
// Failures of the headquarters' own databases (sync and corporate). They are no branch's and
// no queue entry's fault: the step that meets one ends with an error naming the database, and
// records it against nobody.
#include "core/Exception.h"

#include <exception>

// An error of the sync or the corporate database, its message naming the database.
class EFalhaMatriz : public Exception {
public:
    using Exception::Exception;
};

// Raises EFalhaMatriz when e is (or already became) the failure of a connection to the sync or
// the corporate database (lost, database down or unreachable): "Erro no banco de dados de
// sincronização: " or "Erro no banco de dados corporativo: " followed by the database's message.
// Returns otherwise.
void RelancarFalhaDaMatriz(const std::exception& e);
