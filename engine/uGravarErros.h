#pragma once
// Writers of the engine's failures in the sync database, each in a transaction of its own:
// a connection error of a branch (CONEXAOERROS) and a send error of a queue entry (LOGERROS),
// which blocks the entry at its third error row. Both raise when they cannot record, except that
// a send error whose rows stay locked elsewhere for EsperaBloqueioSegundos is left unrecorded
// (logged only): the entry waits for the next send as it is.
#include <QString>
#include <exception>

void GravarErroConexao(const std::exception& E, int FilCod);
void GravarErroEnvio(const QString& Msg, int EnvCod);
