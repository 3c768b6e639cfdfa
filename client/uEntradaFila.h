#pragma once
// A queue entry as a sender read it. A sender deletes a delivered entry only when nobody queued
// it again after the sender read it: the queue filling writes the entry every time it queues it
// (a new record version), and the sender's delete matches the version it read before it built
// the row it sent. A newer change then stays queued and goes out on the next send.
#include "db/SQLConnection.h"

#include <QHash>
#include <functional>

// Characters of a key value that an entry holds (ENVVLCHAVE).
constexpr int TamanhoChaveEnvio = 50;

// Seconds a sender's write to ENVIO or LOGERROS waits for a row locked elsewhere (a queue
// filling, a program that vanished while holding it) before it gives up and leaves the entry
// for the next send.
constexpr int EsperaBloqueioSegundos = 10;

// A sender's test seam, called with the entry's code once its record is built, just before the
// branch applies it (tests stop the sender or hold its link there); empty by default.
using TAntesAplicar = std::function<void(int EnvCod)>;
// A sender's test seam, called with the entry's code between the branch's apply and the
// entry's delete (tests change the row and queue it again there); empty by default.
using TAposAplicar = std::function<void(int EnvCod)>;

// Whether branch FilCod has entries waiting to be sent (not blocked): one short read, so that a
// branch with nothing to send costs no lease.
bool EntradasNaFila(TSQLConnection& Sync, int FilCod);

// The version of ENVIO row EnvCod (the transaction that last wrote it), read before the row to
// send is built; -1, which no row has, when the entry is gone.
qint64 VersaoEntrada(TSQLConnection& Sync, int EnvCod);

// The versions of branch FilCod's pending entries (not blocked) by ENVCOD, in one request: a
// sender reads them once its list of the branch's entries is read, before it builds any of
// their rows.
QHash<int, qint64> VersoesPendentes(TSQLConnection& Sync, int FilCod);

// The condition that makes the delete of a sent entry match only the version read, bound as the
// parameter after the entry's code: " and RDB$RECORD_VERSION = ?".
QString NaVersaoLida();

// Deletes a delivered entry with its error rows in a transaction of its own (its id drawn below
// IdLimite), unless the entry was queued again (or deleted) since Versao was read, or a row to
// delete stayed locked elsewhere for EsperaBloqueioSegundos: then the transaction is rolled
// back, the entry stays with its error rows for the next send, and the result is false. Raises,
// after the rollback, when the deletes or the commit fail otherwise.
bool ExcluirEntradaEntregue(TSQLConnection& Sync, int EnvCod, qint64 Versao, quint32 IdLimite);

// Writes the entry EnvCod again in the caller's transaction, so that its version changes even
// when none of its values does: the queue filling calls it for an entry it finds still queued.
// Its row lock also makes a sender's delete of that entry wait for the caller and then leave
// the entry queued.
// False when the entry is no longer as the caller found it (a sender delivered and deleted it,
// or is deleting it, or another filling wrote it meanwhile): the caller must look it up again
// and queue the change in a new entry when there is none.
bool MarcarEntradaReenfileirada(TSQLConnection& Sync, int EnvCod);
