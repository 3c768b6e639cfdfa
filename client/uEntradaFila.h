#pragma once
// A queue entry as a sender read it. A sender deletes a delivered entry only when nobody queued
// it again after the sender read it: the queue filling writes the entry every time it queues it
// (a new record version), and the sender's delete matches the version it read before it built
// the row it sent. A newer change then stays queued and goes out on the next send.
#include "db/SQLConnection.h"

#include <functional>

// Called after a branch applied an entry's row and before the entry is deleted (tests use it to
// change the row and queue it again in between); empty by default.
using TAposAplicar = std::function<void(int EnvCod)>;

// The version of ENVIO row EnvCod (the transaction that last wrote it), read before the row to
// send is built; -1, which no row has, when the entry is gone.
qint64 VersaoEntrada(TSQLConnection& Sync, int EnvCod);

// The condition that makes the delete of a sent entry match only the version read, bound as the
// parameter after the entry's code: " and RDB$RECORD_VERSION = ?". A delete that then hits no
// row means the entry was queued again (or deleted) meanwhile: the sender rolls back and leaves
// it with its error rows.
QString NaVersaoLida();

// Writes the entry EnvCod again in the caller's transaction, so that its version changes even
// when none of its values does: the queue filling calls it for an entry it finds still queued.
// Its row lock also makes a sender's delete of that entry wait for the caller and then fail.
void MarcarEntradaReenfileirada(TSQLConnection& Sync, int EnvCod);
