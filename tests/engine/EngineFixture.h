#pragma once
// A headquarters (sync and corporate databases) with two branches, each a real branch server
// process on its own loopback port with its own database; branch 3 points at a port where
// nothing listens and branch 999 at branch 1's server.
#include "BranchServer.h"
#include "ClientFixture.h"

#include <QProcess>
#include <functional>
#include <memory>

class EngineTest : public HeadquartersTest {
protected:
    struct Filial {
        TestDatabase db{{QStringLiteral("branch.sql")}};
        std::unique_ptr<BranchServerProcess> server;
    };

    EngineTest();

    // What a headquarters step run in a process of its own left: its exit code, its standard
    // output (a resend's notice) and its standard error (an error's message).
    struct Ator {
        int Codigo = -1;
        QString Saida;
        QString Erro;
    };
    // Runs "selecionar", "enviar" or "reenviar" (of Filial) in a process of its own on this
    // test's databases, as a second engine or a monitor would, and waits for it to end.
    Ator Executar(const QString& acao, int filial = 0) const;

    // A step of another program that runs while the test goes on; with pausar, its sends stop
    // just before each record goes to the branch until the test lets them go on.
    class AtorEmCurso {
    public:
        AtorEmCurso(const QString& pasta, const QString& acao, int filial, bool pausar);
        ~AtorEmCurso(); // kills a process still running
        // Waits until the process stops before a record; returns the entry's code, or 0 when it
        // ended or did not stop in time.
        int EsperarPausa(int ms = 30000);
        void Continuar(); // lets the paused record go
        qint64 Pid() const { return processo_.processId(); }
        Ator Terminar(int ms = 60000); // waits for the end (kills the process after ms)

    private:
        QProcess processo_;
        QString acao_;
        QByteArray saida_;
    };
    std::unique_ptr<AtorEmCurso> Iniciar(const QString& acao, int filial = 0,
                                         bool pausar = false) const {
        return std::make_unique<AtorEmCurso>(dir.Path(), acao, filial, pausar);
    }

    // Rewrites VEXASync.INI with a lease bound of that many seconds.
    void ConcessaoSegundos(int segundos) const;

    // One value of a query on a database.
    static Variant Value(const TestDatabase& db, const QString& sql);
    static int Count(const TestDatabase& db, const QString& sql) { return Value(db, sql).ToInt(); }

    // Runs a step: its error's message (empty when it ended well) and how long it took.
    struct Passo {
        QString Erro;
        qint64 Ms = 0;
    };
    static Passo Medir(const std::function<void()>& passo);

    // No branch and no entry was blamed: no connection or send error, no failure count, no
    // blocked entry.
    void NinguemCulpado() const;
    // Both branches hold CLIENTE and CLIENTE_CONTATO as the corporate database does now, and the
    // queue is empty.
    void TudoEntregue() const;

    Filial filial1, filial2;
};
