#pragma once
// Claims on queue entries, so that at no moment two senders (engines, monitors) have an
// exchange of the same entry with its branch in flight. A claim names what the entry sends (the
// branch, table and key), so it also covers a second entry of the same row. It is a row of
// ENVIO_RESERVA inserted in a transaction that is never committed, on an attachment of its own:
// a second sender's insert of the same claim meets the row lock and fails at once, and the claim
// goes with its transaction when the sender ends it, or with the attachment when the sender dies
// (killed, connection lost). Nothing else locks or waits on these rows. The server also ends a
// claim when it ends the attachment (deleted from MON$ATTACHMENTS, database shut down), without
// the sender noticing: a sender asks Mantida before it sends and before it takes the exchange as
// done.
#include "db/SQLConnection.h"

#include <optional>

class TReservasEnvio {
public:
    // Claims go through an attachment of their own to the database of Sync.
    explicit TReservasEnvio(TSQLConnection& Sync);
    TReservasEnvio(const TReservasEnvio&) = delete;
    TReservasEnvio& operator=(const TReservasEnvio&) = delete;

    // Claims the entry of FilCod, Tabela and Chave until the returned guard ends; nothing when
    // another sender holds it. One claim at a time per object.
    std::optional<TTransactionGuard> Reservar(int FilCod, const QString& Tabela,
                                              const QString& Chave);

    // True while the claim made last still holds: its transaction is open and a statement in it
    // succeeds. False when the server ended it; a statement that fails here says only that.
    bool Mantida();

private:
    void CriarTabela(); // for sync databases made before the claims existed

    TSQLConnection& sync_;
    TSQLConnection conexao_;
    bool tabelaConferida_ = false;
    quint64 reserva_ = 0; // the handle of the transaction of the claim made last
};
