/*
 * Builds the headquarters fixture and the helpers that run and check its steps. Each branch
 * database gets a MATRIZ user and its own branch server, and the corporate CADFILIAL points
 * branches 1 and 999 at server 1, branch 2 at server 2, and branch 3 at a free port. The sync
 * dictionary registers CLIENTE with its child CLIENTE_CONTATO. AtorEmCurso drives a vexa_actor
 * process: it parses "ANTES <code>" lines from its output and resumes it with a newline.
 */
#include "EngineFixture.h"
#include "Criptograph.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

EngineTest::EngineTest() {
    // The same encrypted password goes into each branch's CADUSU and every CADFILIAL row's
    // A1_LINKPASS, so headquarters logs in as MATRIZ with it.
    const QString senha = TCriptograph::Encrypt(QStringLiteral("segredo"), 4802);
    for (Filial* f : {&filial1, &filial2}) {
        f->db.Connect()->Execute(
            QStringLiteral(
                "insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'MATRIZ', ?)"),
            TParams{{QString(), senha}});
        // The user row is inserted before the server over that database starts.
        f->server = std::make_unique<BranchServerProcess>(f->db);
    }
    auto c = corp.Connect();
    const QString insert = QStringLiteral(
        "insert into CADFILIAL (A1_ID, A1_RAZAO, A1_LINKURL, A1_LINKPORT, A1_LINKUSER, "
        "A1_LINKPASS, "
        "A1_ERROS, A1_SYNC_HABILITADO) values (?, ?, '127.0.0.1', ?, 'MATRIZ', ?, 0, 'S')");
    auto filial = [&](int id, const char* razao, int port) {
        c->Execute(
            insert,
            TParams{{QString(), id}, {QString(), razao}, {QString(), port}, {QString(), senha}});
    };
    filial(1, "Filial Centro", filial1.server->Port());
    filial(2, "Filial Norte", filial2.server->Port());
    // Nothing listens on this port, so branch 3 cannot be reached.
    filial(3, "Filial Fora do Ar", BranchServerProcess::FreePort());
    filial(999, "Filial Modelo", filial1.server->Port());
    sync.RunScript(QStringLiteral(
        "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"
        "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', 'CLICOD', "
        "'CCOCOD', "
        "'GEN_CLIENTE_CONTATO');\n"));
}

Variant EngineTest::Value(const TestDatabase& db, const QString& sql) {
    TSQLResult r = db.Connect()->Execute(sql);
    // No rows yields Null, which Count reads through ToInt.
    return r.Rows.isEmpty() ? Variant::Null() : r.Rows[0][0];
}

EngineTest::Ator EngineTest::Executar(const QString& acao, int filial) const {
    return AtorEmCurso(dir.Path(), acao, filial, false).Terminar();
}

void EngineTest::ConcessaoSegundos(int segundos) const {
    // Rewrites the whole file, both database sections included, not just the lease key.
    dir.WriteFile("VEXASync.INI",
                  (Section("VEXASync", sync) + Section("VEXACorp", corp) +
                   QStringLiteral("[ServicoMatriz]\r\nHabilitarLog=1\r\nConcessaoSegundos=%1\r\n")
                       .arg(segundos))
                      .toUtf8());
}

EngineTest::AtorEmCurso::AtorEmCurso(const QString& pasta, const QString& acao, int filial,
                                     bool pausar)
    : acao_(acao) {
    QStringList args{pasta, acao, QString::number(filial)};
    if (pausar)
        args << QStringLiteral("pausar");
    processo_.start(QStringLiteral(VEXA_BUILD_DIR "/tests/vexa_actor"), args);
}

EngineTest::AtorEmCurso::~AtorEmCurso() {
    if (processo_.state() != QProcess::NotRunning) {
        processo_.kill();
        processo_.waitForFinished();
    }
}

int EngineTest::AtorEmCurso::EsperarPausa(int ms) {
    QDeadlineTimer prazo(ms);
    for (;;) {
        // Output accumulates in saida_ across reads, and only a complete line counts: "ANTES 42\n"
        // returns 42 and drops that line, leaving later output for Terminar.
        const qsizetype fim = saida_.indexOf('\n');
        if (fim >= 0 && saida_.startsWith("ANTES ")) {
            const int envCod = saida_.mid(6, fim - 6).toInt();
            saida_.remove(0, fim + 1);
            return envCod;
        }
        if (prazo.hasExpired() || processo_.state() == QProcess::NotRunning)
            return 0;
        // At least 1 ms, so a spent deadline never becomes a zero or endless wait.
        processo_.waitForReadyRead(int(std::max<qint64>(1, prazo.remainingTime())));
        saida_ += processo_.readAllStandardOutput();
    }
}

void EngineTest::AtorEmCurso::Continuar() {
    // A paused actor resumes on a newline read from its standard input.
    processo_.write("\n");
    processo_.waitForBytesWritten(5000);
}

EngineTest::Ator EngineTest::AtorEmCurso::Terminar(int ms) {
    Ator ator;
    // On timeout only Erro is filled, and Codigo stays -1.
    if (!processo_.waitForFinished(ms)) {
        processo_.kill();
        processo_.waitForFinished();
        ator.Erro = QStringLiteral("vexa_actor %1 did not end in time").arg(acao_);
        return ator;
    }
    // A crash or kill gives -1 instead of an exit code.
    ator.Codigo = processo_.exitStatus() == QProcess::NormalExit ? processo_.exitCode() : -1;
    // Output that EsperarPausa already read comes first.
    ator.Saida = QString::fromUtf8(saida_ + processo_.readAllStandardOutput());
    ator.Erro = QString::fromUtf8(processo_.readAllStandardError());
    return ator;
}

void EngineTest::NinguemCulpado() const {
    EXPECT_EQ(Count(corp, "select count(*) from CADFILIAL where A1_ERROS <> 0"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where ENVBLOQ <> 'N'"), 0);
}

void EngineTest::TudoEntregue() const {
    // list() joins the rows, ordered by key, into one string such as "1=Ana,2=Bia", so one
    // comparison checks every row.
    const QString mestres = QStringLiteral("select list(CLICOD || '=' || CLINOME, ',') from "
                                           "(select CLICOD, CLINOME from CLIENTE order by 1)");
    const QString filhas = QStringLiteral("select list(CCOCOD || '/' || CLICOD, ',') from "
                                          "(select CCOCOD, CLICOD from CLIENTE_CONTATO order "
                                          "by 1)");
    for (const Filial* f : {&filial1, &filial2}) {
        EXPECT_EQ(Value(f->db, mestres).ToString(), Value(corp, mestres).ToString());
        EXPECT_EQ(Value(f->db, filhas).ToString(), Value(corp, filhas).ToString());
    }
    // Delivered entries leave ENVIO, so an empty queue means nothing is pending.
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO"), 0);
}

EngineTest::Passo EngineTest::Medir(const std::function<void()>& passo) {
    Passo p;
    QElapsedTimer tempo;
    tempo.start();
    try {
        passo();
    } catch (const std::exception& e) {
        // Only std::exception is caught, and the time is still recorded.
        p.Erro = ExceptionMessage(e);
    }
    p.Ms = tempo.elapsed();
    return p;
}
