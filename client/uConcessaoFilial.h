#pragma once
// The lease of a branch: one sender (an engine or a monitor) at a time exchanges records with a
// branch. A lease is the branch's row of CONCESSAO_FILIAL, taken in a short committed
// transaction before the sender connects to the branch, renewed while it works and deleted when
// its exchange ends. Each lease taken gets a number from GEN_CONCESSAO_FILIAL, which only
// grows, and the sender logs in at the branch with it: the branch refuses the records of a
// lower number once an exchange of a higher one has begun there, so an exchange whose lease ran
// out cannot land an older record after a newer one. A lease not renewed for the bound (by the
// sync database server's clock) may be taken by another sender, so a sender that vanished keeps
// no branch for longer than that. Nothing here waits for a row locked by another sender.
#include <QElapsedTimer>
#include <QtGlobal>

class TDMMatriz;

// Seconds a lease lasts without renewal: [ServicoMatriz] ConcessaoSegundos of VEXASync.INI, 60
// when absent or not a positive number. Read when a step starts.
int ConcessaoSegundos();

class TConcessaoFilial {
public:
    // Takes the lease of branch FilCod through Modulo's sync connection, for Segundos without
    // renewal; Obtida() is false when another sender holds it. Raises when the sync database
    // fails. Creates the lease table and generator in a sync database made before them.
    TConcessaoFilial(TDMMatriz& Modulo, int FilCod, int Segundos);
    // Releases the lease still held. A release that fails, or that would need the sync
    // connection made again, is left to expire, and the program's next take of the branch may
    // take it at once.
    ~TConcessaoFilial();
    TConcessaoFilial(const TConcessaoFilial&) = delete;
    TConcessaoFilial& operator=(const TConcessaoFilial&) = delete;

    bool Obtida() const { return numero_ > 0 && !perdida_; }
    qint64 Numero() const { return numero_; } // 0 when not taken
    int FilCod() const { return filCod_; }

    // Renews the lease once a sixth of the bound or more has passed since the last renewal, and
    // does nothing before; false when the lease is lost (another sender took it, or is taking
    // it). Raises when the sync database fails.
    bool Renovar();
    // The branch refused a record of this lease: an exchange of a newer one began there.
    void Perder() { perdida_ = true; }

private:
    bool Tomar(qint64 anterior);
    void Liberar() noexcept;

    TDMMatriz& modulo_;
    int filCod_;
    int segundos_;
    qint64 numero_ = 0;
    bool perdida_ = false;
    QElapsedTimer renovada_; // started just before the last take or renewal was sent
};
