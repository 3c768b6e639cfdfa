#pragma once
// The lease of a branch: one sender (an engine or a monitor) at a time exchanges records with a
// branch. A lease is the branch's row of CONCESSAO_FILIAL, taken in a short committed
// transaction before the sender connects to the branch, renewed while its holder works and
// deleted when its exchange ends. Each lease taken gets a number from GEN_CONCESSAO_FILIAL,
// which only grows, and the sender logs in at the branch with it: the login raises the branch's
// fence to that number, after which the branch refuses every record of a lower one, so an
// exchange whose lease ran out cannot land an older record after a newer one.
//
// The row carries its holder's bound: a lease not renewed for it (by the sync database server's
// clock) may be taken by another sender. The renewal runs on a thread of its own, so a remote
// call that lasts longer than the bound does not let the lease lapse, but it renews only while
// the holder works: inside a bounded call (TChamada), or having marked its progress within a
// third of the bound. A holder stuck anywhere else, or stopped, lets its lease lapse within the
// bound, and counts it lost once its last successful renewal is older than the bound. Nothing
// here waits for a row locked by another sender; a lease row left written by an attachment
// whose transaction is older than the bound (a link cut mid-statement) is freed by ending that
// attachment.
#include <QtGlobal>
#include <functional>
#include <memory>

class TDMMatriz;

// Seconds a lease lasts without renewal: [ServicoMatriz] ConcessaoSegundos of VEXASync.INI, 60
// when absent or not a positive number. Read when a step starts.
int ConcessaoSegundos();

class TConcessaoFilial {
public:
    // Takes the lease of branch FilCod through Modulo's sync connection, for Segundos without
    // renewal; Obtida() is false when another sender holds it. Raises when the sync database
    // fails. Creates the lease table, its columns and generator in a sync database made before
    // them. A lease taken is renewed every sixth of the bound while its holder works, on a
    // thread of its own through an attachment of its own (the sync connection's parameters, its
    // calls bounded by a third of the lease bound), until it is released or lost.
    TConcessaoFilial(TDMMatriz& Modulo, int FilCod, int Segundos);
    // Stops the renewals (waiting at most for one renewal's bound), then releases the lease still
    // held, waiting for the sync database no longer than a transaction's end. A release that
    // fails, or that would need the sync connection made again, is left to expire, and the
    // program's next take of the branch may take it at once.
    ~TConcessaoFilial();
    TConcessaoFilial(const TConcessaoFilial&) = delete;
    TConcessaoFilial& operator=(const TConcessaoFilial&) = delete;

    // Whether the lease holds: taken, not found taken over (or being taken) by another sender,
    // not given up (Perder), and renewed within the bound. Makes no request.
    bool Obtida() const;
    qint64 Numero() const { return numero_; } // 0 when not taken
    int FilCod() const { return filCod_; }

    // The holder is working: its renewals go on for a third of the bound from now.
    void Progresso();
    // The holder is inside a bounded call (a remote call, a database statement) while it lives:
    // its renewals go on however long the call lasts.
    class TChamada {
    public:
        explicit TChamada(TConcessaoFilial& Concessao);
        ~TChamada();
        TChamada(const TChamada&) = delete;
        TChamada& operator=(const TChamada&) = delete;

    private:
        TConcessaoFilial& concessao_;
    };

    // The branch refused this lease's login or record: an exchange of a newer number began
    // there. Stops the renewals.
    void Perder();
    // The branch refused this lease quoting EmVigor, a number above every number the sync
    // database has given (a sync database restored from a backup): when the lease row still
    // holds this lease's number (nobody took over), moves GEN_CONCESSAO_FILIAL past EmVigor, so
    // the next take gets a number the branch accepts, and returns true.
    bool AjustarGerador(qint64 EmVigor);

    // Test seam: runs on the renewal thread just before each renewal; raising makes that renewal
    // fail as a fault of the sync database does (it is tried again at the next one).
    void AntesRenovar(std::function<void()> Antes);

private:
    class TRenovacao;
    struct TEstado;

    bool Tomar(qint64 anterior);
    bool TomarSemCriar(qint64 anterior);
    // Ends the attachments whose transactions have kept lease rows written for longer than the
    // bound; true when it ended one.
    bool EncerrarDonosMortos();
    void Liberar() noexcept;

    TDMMatriz& modulo_;
    int filCod_;
    int segundos_;
    qint64 numero_ = 0;
    std::shared_ptr<TEstado> estado_;       // shared with the renewal thread
    std::unique_ptr<TRenovacao> renovacao_; // while the lease is held
};
