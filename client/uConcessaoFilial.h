#pragma once
// The lease of a branch: one sender (an engine or a monitor) at a time exchanges records with a
// branch. A lease is the branch's row of CONCESSAO_FILIAL, taken in a short committed
// transaction before the sender connects to the branch, renewed while it works and deleted when
// its exchange ends. Each lease taken gets a number from GEN_CONCESSAO_FILIAL, which only
// grows, and the sender logs in at the branch with it: the branch refuses the records of a
// lower number once an exchange of a higher one has begun there, so an exchange whose lease ran
// out cannot land an older record after a newer one. A lease not renewed for the bound (by the
// sync database server's clock) may be taken by another sender, so a sender that vanished keeps
// no branch for longer than that. The renewal runs on a thread of its own, so a remote call that
// lasts longer than the bound does not let the lease lapse; a killed or stopped process stops
// renewing with it. Nothing here waits for a row locked by another sender.
#include <QtGlobal>
#include <atomic>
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
    // fails. Creates the lease table and generator in a sync database made before them. A lease
    // taken is renewed every sixth of the bound, on a thread of its own through an attachment
    // of its own (the sync connection's parameters and call bound), until it is released or lost.
    TConcessaoFilial(TDMMatriz& Modulo, int FilCod, int Segundos);
    // Stops the renewals (waiting for one under way), then releases the lease still held. A
    // release that fails, or that would need the sync connection made again, is left to expire,
    // and the program's next take of the branch may take it at once.
    ~TConcessaoFilial();
    TConcessaoFilial(const TConcessaoFilial&) = delete;
    TConcessaoFilial& operator=(const TConcessaoFilial&) = delete;

    bool Obtida() const { return numero_ > 0 && !perdida_; }
    qint64 Numero() const { return numero_; } // 0 when not taken
    int FilCod() const { return filCod_; }

    // Whether the lease still holds: false once a renewal found it taken (or being taken) by
    // another sender, or after Perder. Makes no request: the renewals run on their own thread.
    bool Renovar() const { return Obtida(); }
    // The branch refused a record of this lease: an exchange of a newer one began there. Stops
    // the renewals.
    void Perder();

    // Test seam: runs on the renewal thread just before each renewal; raising makes that renewal
    // fail as a fault of the sync database does (it is tried again at the next one).
    void AntesRenovar(std::function<void()> Antes);

private:
    class TRenovacao;

    bool Tomar(qint64 anterior);
    void Liberar() noexcept;

    TDMMatriz& modulo_;
    int filCod_;
    int segundos_;
    qint64 numero_ = 0;
    std::atomic<bool> perdida_{false};      // set by the renewal thread too
    std::unique_ptr<TRenovacao> renovacao_; // while the lease is held
};
