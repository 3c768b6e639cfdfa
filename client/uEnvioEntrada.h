#pragma once
// The send of one queue entry to its branch under the branch's lease, for the engine's sending
// step and the monitor's resend alike: the remote calls with the record built only now, then the
// delete of the delivered entry, unless it was queued again since it was read.
#include "uEntradaFila.h"

#include <QString>
#include <exception>
#include <optional>

class TClientDataSet;
class TConcessaoFilial;
class TDSRemoteConnection;
class TDicionarioJson;

// A queue entry as a sender read it, with its table's key column and generator.
struct TEntradaEnvio {
    int EnvCod = 0;
    QString Tabela, Chave, CampoChave, Gerador;
    // The entry's version when its sender read it with the branch's other entries (-1: gone by
    // then); none when the send is to read it.
    std::optional<qint64> Versao;

    // The current row of a dataset of entries (cdsEnvioFilial, cdsEnvioPrimeiro).
    static TEntradaEnvio Ler(TClientDataSet& Entradas);
};

// What became of one entry's send.
enum class TEnvio {
    Entregue, // the branch applied the record; the entry left the queue with its error rows
    // The branch applied the record and the entry stays for the next send: it was queued again
    // since it was read, or its delete gave up waiting for a row locked elsewhere.
    Mantida,
    Ausente, // the entry left the queue since it was read (another sender delivered it)
    // The lease was found lost before the record went, or the branch refused the record because
    // a newer exchange has begun there (TCulpa::Concessao, Erro the refusal): the entry stays as
    // it was.
    ConcessaoPerdida,
    NaoEnviada,  // the record was not applied (Erro says why)
    NaoExcluida, // the branch applied the record, but the delete failed (Erro says why)
};

struct TResultadoEnvio {
    TEnvio Envio = TEnvio::Ausente;
    std::exception_ptr Erro; // NaoEnviada, NaoExcluida, ConcessaoPerdida refused by the branch
    qint64 Versao = -1;      // of the entry, read before its row was read; -1 when Ausente

    QString Mensagem() const; // Erro's message; empty without one
};

// The branch refused Concessao (its login or a record) with E: when the refusal quotes a number
// above every number the sync database has given and nobody took the lease over, moves the
// generator past it (TConcessaoFilial::AjustarGerador) and returns what happened, for a
// connection error of the branch; empty otherwise. Gives the lease up either way.
QString AjustarConcessaoRecusada(TConcessaoFilial& Concessao, const std::exception& E);

// Sends Entrada over Conexao, a connection to its branch logged in with Concessao's number,
// when the lease still holds, marking the holder's progress at the entry and around each of its
// bounded calls. The entry's version is Entrada.Versao, or read first when it has none; either
// way it was read before the row. Dicionario keeps the dictionary rows from one entry to the
// next (read afresh without it). Records nothing: a failure is returned (Erro), for its sender to
// record against whom CulpaDaFalha names, or raised when no entry is at hand yet. Test seams:
// AntesAplicar runs once the record is built, just before the branch applies it; AposAplicar
// between the branch's apply and the delete. The delete's transaction id is drawn below IdLimite.
TResultadoEnvio EnviarEntrada(TDSRemoteConnection& Conexao, const TEntradaEnvio& Entrada,
                              TConcessaoFilial& Concessao, TDicionarioJson* Dicionario,
                              const TAntesAplicar& AntesAplicar, const TAposAplicar& AposAplicar,
                              quint32 IdLimite);
