// Replication throughput: N changed corporate rows (each with one contact) queued and sent to
// two branch servers, against the cost of one plain single-row insert-and-commit on the same
// Firebird server. Databases keep forced writes on. Usage: replication_bench [N]
#include "BranchServer.h"
#include "Criptograph.h"
#include "FbTest.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uSelecionarDados.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {
QString Section(const QString& name, const TestDatabase& db) {
    return QStringLiteral("[%1]\r\nHOST=%2\r\nDataBase=%3\r\nUser=%4\r\nPassword=%5\r\n")
        .arg(name, db.Server().Host, db.Path(), db.Server().User, db.Server().Password);
}

// Seconds per single-row insert, each in its own committed transaction.
double PlainInsert(int n) {
    TestDatabase db({}, true);
    auto c = db.Connect();
    c->ExecuteDirect(
        QStringLiteral("create table T (ID integer not null primary key, NOME varchar(60))"));
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= n; ++i)
        c->Execute(QStringLiteral("insert into T values (?, ?)"),
                   TParams{{QString(), i}, {QString(), QStringLiteral("linha")}});
    return t.nsecsElapsed() / 1e9 / n;
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    try {
        const double insert = PlainInsert(n);

        TestDatabase sync({QStringLiteral("sync.sql")}, true),
            corp({QStringLiteral("corporate.sql")}, true);
        TestDatabase b1({QStringLiteral("branch.sql")}, true),
            b2({QStringLiteral("branch.sql")}, true);
        const QString senha = TCriptograph::Encrypt(QStringLiteral("segredo"), 4802);
        std::vector<std::unique_ptr<BranchServerProcess>> servers;
        int id = 0;
        for (TestDatabase* b : {&b1, &b2}) {
            b->Connect()->Execute(
                QStringLiteral(
                    "insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'MATRIZ', ?)"),
                TParams{{QString(), senha}});
            servers.push_back(std::make_unique<BranchServerProcess>(*b));
            corp.Connect()->Execute(
                QStringLiteral("insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, "
                               "A1_LINKUSER, A1_LINKPASS, "
                               "A1_SYNC_HABILITADO) values (?, '127.0.0.1', ?, 'MATRIZ', ?, 'S')"),
                TParams{
                    {QString(), ++id}, {QString(), servers.back()->Port()}, {QString(), senha}});
        }
        sync.RunScript(QStringLiteral(
            "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', 'CLICOD', "
            "'CCOCOD', "
            "'GEN_CLIENTE_CONTATO');\n"));
        {
            auto c = corp.Connect();
            TTransactionDesc td;
            auto guard = c->StartTransaction(td);
            for (int i = 1; i <= n; ++i) {
                c->Execute(
                    QStringLiteral(
                        "insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) values (?, ?, 10.5)"),
                    TParams{{QString(), i}, {QString(), QStringLiteral("Cliente %1").arg(i)}});
                c->Execute(
                    QStringLiteral(
                        "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (?, ?, 'c')"),
                    TParams{{QString(), i}, {QString(), i}});
            }
            c->Commit(td);
        }
        ScopedProgramDir dir;
        dir.WriteFile(QStringLiteral("VEXASync.INI"), (Section(QStringLiteral("VEXASync"), sync) +
                                                       Section(QStringLiteral("VEXACorp"), corp))
                                                          .toUtf8());
        QElapsedTimer t;
        t.start();
        SelecionarDados();
        const double queue = t.nsecsElapsed() / 1e9;
        t.restart();
        EnviarDados();
        const double send = t.nsecsElapsed() / 1e9;
        const int delivered = b1.Connect()
                                  ->Execute(QStringLiteral("select count(*) from CLIENTE"))
                                  .Rows[0][0]
                                  .ToInt() +
                              b2.Connect()
                                  ->Execute(QStringLiteral("select count(*) from CLIENTE"))
                                  .Rows[0][0]
                                  .ToInt();
        delete DMMatriz;
        DMMatriz = nullptr;
        delete DMVEXACorp;
        DMVEXACorp = nullptr;

        const double perRow = (queue + send) / n;
        std::printf("rows: %d changed rows (one contact each) to 2 branches, %d rows delivered\n",
                    n, delivered);
        std::printf("plain single-row insert-and-commit: %.3f ms (%.0f per second)\n", insert * 1e3,
                    1 / insert);
        std::printf("queue filling: %.3f s, sending: %.3f s\n", queue, send);
        std::printf("replicated rows per second (row reaching both branches): %.1f\n",
                    n / (queue + send));
        std::printf("cost of one replicated row / one plain insert-and-commit: %.1f\n",
                    perRow / insert);
        std::printf("  of which queue filling: %.1f, sending: %.1f\n", queue / n / insert,
                    send / n / insert);
        return delivered == 2 * n ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "replication_bench: %s\n", e.what());
        return 1;
    }
}
