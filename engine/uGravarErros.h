#pragma once
// Writers of the engine's failures in the sync database, each in a transaction of its own:
// a connection error of a branch (CONEXAOERROS) and a send error of a queue entry (LOGERROS),
// which blocks the entry at its third error row. A failure of a headquarters database is no
// branch's and no entry's: given one, they raise EFalhaMatriz and record nothing (a connection
// error of FilCod 0, the step's own, is recorded all the same); meeting one, they raise an error
// that keeps it as its cause. Both raise when they cannot record, except that an error whose rows
// (or the key counter) stay locked elsewhere past the lock wait (EsperaBloqueioSegundos) is left
// unrecorded (logged only): the entry waits for the next send as it is, and the step goes on.
#include <QString>
#include <exception>

void GravarErroConexao(const std::exception& E, int FilCod);
// Records Contexto followed by E's message.
void GravarErroEnvio(const QString& Contexto, const std::exception& E, int EnvCod);
