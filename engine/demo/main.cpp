// VexaDemo: sets up a headquarters and two branches on the local Firebird server and runs the
// engine's two steps, for the one-command demonstration (scripts/demo).
//   VexaDemo setup <folder> <host> <user> <password> <port1> <port2>
//   VexaDemo run <folder>     (VEXASync.INI of <folder>/matriz; prints each branch's rows)
#include "Criptograph.h"
#include "core/Exception.h"
#include "core/ProgramDir.h"
#include "db/SQLConnection.h"
#include "db/SqlScript.h"
#include "ini/IniFile.h"
#include "uEnviarDados.h"
#include "uSelecionarDados.h"
#include "ui/PortugueseMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// Credentials shared by every database the demo creates. The host is put in front of each file
// path as "host:path".
struct Server {
    QString host, user, password;
};

QString SqlDir() {
    return QStringLiteral(VEXA_SQL_DIR "/");
}

// Throws on a failed open, a short write or a failed flush, so Setup stops at the first file it
// cannot write completely.
void Write(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(
            QStringLiteral("Não foi possível gravar %1: %2").arg(path, f.errorString()));
    const QByteArray bytes = text.toUtf8();
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw Exception(
            QStringLiteral("Não foi possível gravar %1: %2").arg(path, f.errorString()));
}

// Recreates a database from nothing. The existence check looks at the path on this machine, while
// the server gets "host:path". For example, host "localhost" and path "/d/VEXASync.FDB" give
// "localhost:/d/VEXASync.FDB". The scripts run in the listed order on the new connection, which
// the caller then owns.
std::unique_ptr<TSQLConnection> Fresh(const Server& s, const QString& path,
                                      const QStringList& scripts) {
    const QString database = s.host + ':' + path;
    if (QFile::exists(path))
        DropDatabase(database, s.user, s.password);
    CreateDatabase(database, s.user, s.password);
    auto c = std::make_unique<TSQLConnection>();
    c->Params.SetValue(QStringLiteral("Database"), database);
    c->Params.SetValue(QStringLiteral("User_Name"), s.user);
    c->Params.SetValue(QStringLiteral("Password"), s.password);
    for (const QString& script : scripts)
        RunSqlScriptFile(*c, SqlDir() + script);
    return c;
}

// Builds one INI section with CRLF line endings. Its keys are HOST, DataBase, User and Password,
// all taken from the server and the given path.
QString DatabaseSection(const QString& name, const Server& s, const QString& path) {
    return QStringLiteral("[%1]\r\nHOST=%2\r\nDataBase=%3\r\nUser=%4\r\nPassword=%5\r\n")
        .arg(name, s.host, path, s.user, s.password);
}

void Setup(const QString& folder, const Server& s, int port1, int port2) {
    QDir().mkpath(folder + QStringLiteral("/matriz"));
    // This one encrypted value goes into each CADFILIAL.A1_LINKPASS at headquarters and into each
    // branch's CADUSU.USUSENHA for user MATRIZ. Both sides therefore hold the same login for the
    // headquarters user.
    const QString senha = TCriptograph::Encrypt(QStringLiteral("filial"), 4802);
    auto sync = Fresh(s, folder + QStringLiteral("/VEXASync.FDB"), {QStringLiteral("sync.sql")});
    // Registers CLIENTE by its key CLICOD and generator, with CLIENTE_CONTATO as its child table
    // joined on CLICOD and keyed by CCOCOD.
    RunSqlScript(
        *sync,
        QStringLiteral(
            "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', "
            "'CLICOD', 'CCOCOD', 'GEN_CLIENTE_CONTATO');\n"));
    auto corp =
        Fresh(s, folder + QStringLiteral("/VUDODAV.FDB"), {QStringLiteral("corporate.sql")});
    // Branch i+1 gets ports[i]. The same port is written to CADFILIAL.A1_LINKPORT here and to the
    // branch's Dunmar.INI below, so headquarters dials the port the branch listens on.
    const int ports[] = {port1, port2};
    for (int i = 0; i < 2; ++i)
        corp->Execute(
            QStringLiteral(
                "insert into CADFILIAL (A1_ID, A1_RAZAO, A1_LINKURL, A1_LINKPORT, A1_LINKUSER, "
                "A1_LINKPASS, A1_SYNC_HABILITADO) values (?, ?, '127.0.0.1', ?, 'MATRIZ', ?, 'S')"),
            TParams{{QString(), i + 1},
                    {QString(), QStringLiteral("Filial %1").arg(i + 1)},
                    {QString(), ports[i]},
                    {QString(), senha}});
    // The sample rows include null columns, a doubled apostrophe, accented names, decimals and a
    // timestamp with fractional seconds. Run prints them back from each branch after the two
    // steps.
    RunSqlScript(
        *corp,
        QStringLiteral(
            "insert into CLIENTE (CLICOD, CLINOME, CLILIMITE, CLICADASTRO) "
            "values (1, 'Padaria São João', 1500.5, '2026-12-01 08:30:00.1234');\n"
            "insert into CLIENTE (CLICOD, CLINOME, CLIFANTASIA) values (2, 'Mercado d''Oeste', "
            "'Oeste');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (3, 'Farmácia Central');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME, CCOFONE) values (1, 1, 'João', "
            "'5511');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME, CCOVALOR) values (2, 1, "
            "'Maria', 12.5);\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (3, 3, 'Caixa');\n"));
    // The headquarters INI goes under folder/matriz, which Run later sets as the program directory
    // so the steps can find it.
    Write(folder + QStringLiteral("/matriz/VEXASync.INI"),
          DatabaseSection(QStringLiteral("VEXASync"), s, folder + QStringLiteral("/VEXASync.FDB")) +
              DatabaseSection(QStringLiteral("VEXACorp"), s,
                              folder + QStringLiteral("/VUDODAV.FDB")) +
              QStringLiteral("[ServicoMatriz]\r\nHabilitarLog=1\r\n"));
    // For i 0 this creates folder/filial1/Dunmar.INI with ServiceName VEXASyncFilial1 and Port
    // port1, and the database folder/FILIAL1.FDB. Branch databases sit in the folder root, next to
    // the headquarters ones.
    for (int i = 0; i < 2; ++i) {
        const QString dir = folder + QStringLiteral("/filial%1").arg(i + 1);
        QDir().mkpath(dir);
        const QString path = folder + QStringLiteral("/FILIAL%1.FDB").arg(i + 1);
        auto branch = Fresh(s, path, {QStringLiteral("branch.sql")});
        branch->Execute(QStringLiteral("insert into CADUSU (USUCOD, USUOPID, USUSENHA, USUNOME) "
                                       "values (1, 'MATRIZ', ?, 'Matriz')"),
                        TParams{{QString(), senha}});
        Write(dir + QStringLiteral("/Dunmar.INI"),
              QStringLiteral("[DataSnap]\r\nServiceName=VEXASyncFilial%1\r\nPort=%2\r\n")
                      .arg(i + 1)
                      .arg(ports[i]) +
                  DatabaseSection(QStringLiteral("VEXACorp"), s, path));
    }
    std::printf("demo: matriz e bancos das duas filiais criados em %s\n", qPrintable(folder));
}

// Prints each result row with its cells joined by " | ". A null cell prints as "-".
void Print(const QString& title, TSQLConnection& c, const QString& sql) {
    std::printf("  %s\n", qPrintable(title));
    for (const TRow& row : c.Execute(sql).Rows) {
        QStringList cells;
        for (const Variant& v : row)
            cells << (v.IsNull() ? QStringLiteral("-") : v.ToString());
        std::printf("    %s\n", qPrintable(cells.join(QStringLiteral(" | "))));
    }
}

void Run(const QString& folder) {
    // Must come before the two steps so they read folder/matriz/VEXASync.INI. The selection runs
    // before the send, so the queue holds entries to deliver.
    SetProgramDir(folder + QStringLiteral("/matriz"));
    std::printf("demo: 01 - Seleciona Dados\n");
    SelecionarDados();
    std::printf("demo: 02 - Envia Dados\n");
    EnviarDados();
    TIniFile ini(folder + QStringLiteral("/matriz/VEXASync.INI"));
    const QString host = ini.ReadString(QStringLiteral("VEXASync"), QStringLiteral("HOST"), {});
    // Each branch path is rebuilt as host:folder/FILIALn.FDB and must match the path Setup used.
    // The branch login comes from the VEXASync section, which works because Setup gave every
    // database the same credentials.
    for (int i = 1; i <= 2; ++i) {
        TSQLConnection c;
        c.Params.SetValue(QStringLiteral("Database"),
                          host + QStringLiteral(":%1/FILIAL%2.FDB").arg(folder).arg(i));
        c.Params.SetValue(QStringLiteral("User_Name"),
                          ini.ReadString(QStringLiteral("VEXASync"), QStringLiteral("User"), {}));
        c.Params.SetValue(
            QStringLiteral("Password"),
            ini.ReadString(QStringLiteral("VEXASync"), QStringLiteral("Password"), {}));
        std::printf("Filial %d:\n", i);
        Print(QStringLiteral("CLIENTE (CLICOD | CLINOME | CLIFANTASIA | CLILIMITE | CLICADASTRO)"),
              c,
              QStringLiteral("select CLICOD, CLINOME, CLIFANTASIA, CLILIMITE, CLICADASTRO from "
                             "CLIENTE order by CLICOD"));
        Print(QStringLiteral("CLIENTE_CONTATO (CCOCOD | CLICOD | CCONOME | CCOFONE | CCOVALOR)"), c,
              QStringLiteral("select CCOCOD, CLICOD, CCONOME, CCOFONE, CCOVALOR from "
                             "CLIENTE_CONTATO order by CCOCOD"));
    }
    TSQLConnection sync;
    sync.Params.SetValue(QStringLiteral("Database"),
                         host + ':' + folder + QStringLiteral("/VEXASync.FDB"));
    sync.Params.SetValue(QStringLiteral("User_Name"),
                         ini.ReadString(QStringLiteral("VEXASync"), QStringLiteral("User"), {}));
    sync.Params.SetValue(
        QStringLiteral("Password"),
        ini.ReadString(QStringLiteral("VEXASync"), QStringLiteral("Password"), {}));
    // Rows[0][0] is the single value returned by each count. Both counts are taken after the two
    // steps, so they show what is still queued and the connection errors recorded.
    std::printf(
        "Fila restante na matriz: %lld entradas, %lld erros de conexão\n",
        sync.Execute(QStringLiteral("select count(*) from ENVIO")).Rows[0][0].ToInt64(),
        sync.Execute(QStringLiteral("select count(*) from CONEXAOERROS")).Rows[0][0].ToInt64());
}

} // namespace

// Exit code 0 means success, 2 wrong arguments and 1 any exception, whose message goes to stderr.
// The argument count includes the program name in args[0], so "setup" needs 8 entries. A port that
// is not a number becomes 0 through toInt.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InstallPortugueseTranslations(); // file errors in Portuguese
    const QStringList args = QCoreApplication::arguments();
    try {
        if (args.size() == 8 && args[1] == QLatin1String("setup")) {
            Setup(args[2], Server{args[3], args[4], args[5]}, args[6].toInt(), args[7].toInt());
            return 0;
        }
        if (args.size() == 3 && args[1] == QLatin1String("run")) {
            Run(args[2]);
            return 0;
        }
        std::fprintf(stderr,
                     "uso: VexaDemo setup <pasta> <servidor> <usuário> <senha> <porta1> <porta2>\n"
                     "     VexaDemo run <pasta>\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VexaDemo: %s\n", qPrintable(ExceptionMessage(e)));
        return 1;
    }
}
