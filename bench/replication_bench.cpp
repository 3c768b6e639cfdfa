// The replication road measured: changed corporate rows (one contact each) queued and sent to 1,
// 2 and 4 branch servers whose tables are pre-filled, against a floor that does the same
// transactions, statements and remote calls directly; then the same sending through a delay
// proxy (a WAN) and, with 2 branches, the cost per row at a small branch table. Databases keep
// forced writes on; every figure is the median of the repetitions. After every repetition, road
// and floor alike, the queue and its error rows must be empty and every branch must hold the
// headquarters' rows. The distance to the disk is printed as the synchronous page writes per
// row-branch (the databases' own monitoring counters) against one synchronous 8 KiB write
// measured in the same run. Last, the queue filling's cost per row at many changed rows against
// a few, on databases of its own with forced writes off. The last line is the summary.
// Usage: replication_bench [--rows N] [--branch-rows N] [--small-branch-rows N] [--reps N]
//                          [--delay-ms N] [--wan-rows N] [--fill-rows N] [--fill-small-rows N]
#include "BranchServer.h"
#include "Criptograph.h"
#include "DelayProxy.h"
#include "FbTest.h"
#include "FloorReplication.h"
#include "remote/DSClient.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uProxy.h"
#include "uSelecionarDados.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Options {
    int rows = 50;              // changed rows per repetition
    int branchRows = 100000;    // rows pre-filled in each branch table
    int smallBranchRows = 1000; // the small branch table the per-row cost is compared with
    int reps = 5;
    int delayMs = 20; // each way, in WAN mode
    int wanRows = 25;
    int fillRows = 100000;    // changed rows of the large queue filling
    int fillSmallRows = 1000; // changed rows of the small one it is compared with
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString Load() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

double Seconds(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e9;
}

QString Section(const QString& name, const TestDatabase& db) {
    return QStringLiteral("[%1]\r\nHOST=%2\r\nDataBase=%3\r\nUser=%4\r\nPassword=%5\r\n")
        .arg(name, db.Server().Host, db.Path(), db.Server().User, db.Server().Password);
}

// Headquarters databases, branches with pre-filled tables and their servers, and the engine's
// modules pointed at them.
class Site {
public:
    // One branch per entry of branchRows, its tables pre-filled with that many rows.
    Site(const std::vector<int>& branchRows, int rows) : rows_(rows) {
        const QString password = TCriptograph::Encrypt(QStringLiteral("segredo"), 4802);
        for (int b = 1; b <= int(branchRows.size()); ++b) {
            branches_.push_back(
                std::make_unique<TestDatabase>(QStringList{QStringLiteral("branch.sql")}, true));
            auto c = branches_.back()->Connect();
            c->Execute(QStringLiteral("insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, "
                                      "'MATRIZ', ?)"),
                       Positional({password}));
            c->ExecuteDirect(
                QStringLiteral(
                    "execute block as declare i integer = 1; begin while (i <= %1) do "
                    "begin insert into CLIENTE (CLICOD, CLINOME) values (1000000 + :\"I\", "
                    "'filial'); insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) "
                    "values (1000000 + :\"I\", 1000000 + :\"I\", 'c'); i = i + 1; end end")
                    .arg(branchRows[size_t(b - 1)]));
            servers_.push_back(std::make_unique<BranchServerProcess>(*branches_.back()));
            corp_.Connect()->Execute(
                QStringLiteral("insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, "
                               "A1_LINKUSER, A1_LINKPASS, A1_SYNC_HABILITADO) values (?, "
                               "'127.0.0.1', ?, 'MATRIZ', ?, 'S')"),
                Positional({b, servers_.back()->Port(), password}));
        }
        sync_.RunScript(QStringLiteral(
            "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', "
            "'CLICOD', 'CCOCOD', 'GEN_CLIENTE_CONTATO');\n"));
        corp_.Connect()->ExecuteDirect(
            QStringLiteral(
                "execute block as declare i integer = 1; begin while (i <= %1) do "
                "begin insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) values (:\"I\", "
                "'Cliente ' || :\"I\", 10.5); insert into CLIENTE_CONTATO (CCOCOD, "
                "CLICOD, CCONOME, CCOVALOR) values (:\"I\", :\"I\", 'c', 1.25); i = i + 1; "
                "end end")
                .arg(rows));
        dir_.WriteFile(QStringLiteral("VEXASync.INI"), (Section(QStringLiteral("VEXASync"), sync_) +
                                                        Section(QStringLiteral("VEXACorp"), corp_))
                                                           .toUtf8());
        for (const TestDatabase* db : Databases()) {
            monitors_.push_back(std::make_unique<TSQLConnection>());
            db->Configure(*monitors_.back());
        }
        RunSystem(); // the first delivery inserts the rows at the branches
    }

    ~Site() {
        delete DMMatriz;
        DMMatriz = nullptr;
        delete DMVEXACorp;
        DMVEXACorp = nullptr;
    }

    int Branches() const { return int(branches_.size()); }
    int RowBranches() const { return rows_ * Branches(); }

    // Changes the first n rows, which queues them again.
    void Touch(int n) {
        corp_.Connect()->Execute(QStringLiteral("update CLIENTE set CLINOME = 'Cliente ' || CLICOD "
                                                "|| ' v' || ? where CLICOD <= ?"),
                                 Positional({++version_, n}));
    }

    // Seconds of queue filling and of sending.
    std::pair<double, double> RunSystem() {
        const double fill = Seconds([] { SelecionarDados(); });
        const double send = Seconds([] { EnviarDados(); });
        return {fill, send};
    }

    // Statements the engine has prepared on the two headquarters databases so far.
    static quint64 EnginePrepares() {
        return (DMMatriz ? DMMatriz->sqlVEXASync.Prepares() : 0) +
               (DMVEXACorp ? DMVEXACorp->SQLVEXACorp.Prepares() : 0);
    }

    // Seconds of the floor's queue filling and sending, and its statements prepared.
    struct FloorRun {
        double fill, send;
        quint64 prepares;
    };
    FloorRun RunFloor(const std::vector<int>& ports) {
        TSQLConnection& sync = floorSync_;
        TSQLConnection& corp = floorCorp_;
        if (!sync.Connected()) {
            sync_.Configure(sync);
            corp_.Configure(corp);
        }
        const quint64 before = sync.Prepares() + corp.Prepares();
        FloorRun r{};
        r.fill = Seconds([&] { FloorFill(sync, corp); });
        r.send = Seconds(
            [&] { FloorSend(sync, corp, [&](int branch) { return ports[size_t(branch - 1)]; }); });
        r.prepares = sync.Prepares() + corp.Prepares() - before;
        return r;
    }

    std::vector<std::unique_ptr<FloorBranchServer>> FloorServers() const {
        std::vector<std::unique_ptr<FloorBranchServer>> out;
        for (const auto& b : branches_) {
            TestDatabase* db = b.get();
            out.push_back(
                std::make_unique<FloorBranchServer>([db](TSQLConnection& c) { db->Configure(c); }));
        }
        return out;
    }

    std::vector<int> ServerPorts() const {
        std::vector<int> ports;
        for (const auto& s : servers_)
            ports.push_back(s->Port());
        return ports;
    }

    // Leaves synchronisation on for one branch only (0: for all).
    void EnableOnly(int branch) {
        corp_.Connect()->Execute(QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = case "
                                                "when ? in (0, A1_ID) then 'S' else 'N' end"),
                                 Positional({branch}));
    }

    // Points the branch register at other ports (a proxy's, or the servers' again).
    void SetLinkPorts(const std::vector<int>& ports) {
        auto c = corp_.Connect();
        for (size_t b = 0; b < ports.size(); ++b)
            c->Execute(QStringLiteral("update CADFILIAL set A1_LINKPORT = ? where A1_ID = ?"),
                       Positional({ports[b], int(b + 1)}));
        if (DMVEXACorp)
            DMVEXACorp->SQLVEXACorp.Close(); // the engine reads the register afresh
    }

    // Page writes of the site's databases so far. Each database is held open by the site, so
    // its counters run from the site's start; with forced writes on, every one is synchronous.
    qint64 PageWrites() {
        qint64 writes = 0;
        for (const auto& m : monitors_)
            writes += m->Execute(QStringLiteral("select MON$PAGE_WRITES from MON$IO_STATS where "
                                                "MON$STAT_GROUP = 0"))
                          .Rows.value(0)
                          .value(0)
                          .ToInt64();
        return writes;
    }

    // Empty when the queue and its error rows are empty and every branch (or the one given)
    // holds the headquarters' rows; else what is wrong.
    QString Check(int onlyBranch = 0) {
        const TRow left = monitors_[0]
                              ->Execute(QStringLiteral("select (select count(*) from ENVIO), "
                                                       "(select count(*) from LOGERROS) from "
                                                       "RDB$DATABASE"))
                              .Rows.value(0);
        if (left.value(0).ToInt64() != 0 || left.value(1).ToInt64() != 0)
            return QStringLiteral("%1 entries and %2 error rows left in the queue")
                .arg(left.value(0).ToInt64())
                .arg(left.value(1).ToInt64());
        return Compare(onlyBranch);
    }

    // Empty when every branch (or the one given) holds the headquarters' rows; else what
    // differs.
    QString Compare(int onlyBranch = 0) const {
        const QString clients = QStringLiteral(
            "select CLICOD, CLINOME, CLIFANTASIA, CLILIMITE, CLICADASTRO, CLINASCIMENTO, CLIATIVO, "
            "CLIOBS from CLIENTE where CLICOD <= %1 order by CLICOD");
        const QString contacts = QStringLiteral("select CCOCOD, CLICOD, CCONOME, CCOFONE, CCOVALOR "
                                                "from CLIENTE_CONTATO where CLICOD <= %1 order by "
                                                "CCOCOD");
        auto text = [&](const TestDatabase& db, const QString& sql) {
            QStringList out;
            for (const TRow& r : db.Connect()->Execute(sql.arg(rows_)).Rows) {
                QStringList cells;
                for (const Variant& v : r)
                    cells << (v.IsEmptyOrNull() ? QStringLiteral("<null>") : v.ToString());
                out << cells.join(QLatin1Char('|'));
            }
            return out;
        };
        for (const QString& sql : {clients, contacts}) {
            const QStringList expected = text(corp_, sql);
            if (expected.size() != rows_)
                return QStringLiteral("headquarters holds %1 rows").arg(expected.size());
            for (int b = 0; b < Branches(); ++b)
                if ((onlyBranch == 0 || onlyBranch == b + 1) &&
                    text(*branches_[size_t(b)], sql) != expected)
                    return QStringLiteral("branch %1 differs from the headquarters").arg(b + 1);
        }
        return {};
    }

private:
    std::vector<const TestDatabase*> Databases() const {
        std::vector<const TestDatabase*> all{&sync_, &corp_};
        for (const auto& b : branches_)
            all.push_back(b.get());
        return all;
    }

    int rows_;
    int version_ = 0;
    TestDatabase sync_{{QStringLiteral("sync.sql")}, true};
    TestDatabase corp_{{QStringLiteral("corporate.sql")}, true};
    std::vector<std::unique_ptr<TestDatabase>> branches_;
    std::vector<std::unique_ptr<BranchServerProcess>> servers_;
    ScopedProgramDir dir_;
    TSQLConnection floorSync_, floorCorp_;                  // closed before the databases drop
    std::vector<std::unique_ptr<TSQLConnection>> monitors_; // sync, corporate, then the branches
};

struct RoadFigures {
    double perS = 0;      // row-branches per second
    double fillMs = 0;    // per row-branch
    double sendMs = 0;    // per row-branch
    double prepares = 0;  // headquarters statements prepared per row-branch
    double floorPerS = 0; // row-branches per second of the floor (0: not run)
    double floorFillMs = 0, floorSendMs = 0, floorPrepares = 0;
    double pageWrites = 0, floorPageWrites = 0; // per row-branch
    QString failures;                           // of the checks after the repetitions
};

RoadFigures Measure(Site& site, int rows, int reps, bool floor) {
    RoadFigures f;
    std::vector<double> perS, fill, send, prepares, floorPerS, floorFill, floorSend, floorPrepares,
        writes, floorWrites;
    std::vector<std::unique_ptr<FloorBranchServer>> floorServers;
    std::vector<int> floorPorts;
    if (floor) {
        floorServers = site.FloorServers();
        for (const auto& s : floorServers)
            floorPorts.push_back(s->Port());
    }
    const double rb = site.RowBranches();
    auto check = [&](const char* who, int r) {
        const QString wrong = site.Check();
        if (!wrong.isEmpty())
            f.failures += QStringLiteral("%1, repetition %2: %3; ").arg(who).arg(r + 1).arg(wrong);
    };
    auto road = [&](int r) {
        site.Touch(rows);
        const quint64 before = Site::EnginePrepares();
        const qint64 writesBefore = site.PageWrites();
        auto [fl, se] = site.RunSystem();
        writes.push_back((site.PageWrites() - writesBefore) / rb);
        prepares.push_back((Site::EnginePrepares() - before) / rb);
        perS.push_back(rb / (fl + se));
        fill.push_back(fl / rb * 1e3);
        send.push_back(se / rb * 1e3);
        check("road", r);
    };
    auto floorRun = [&](int r) {
        site.Touch(rows);
        const qint64 writesBefore = site.PageWrites();
        const Site::FloorRun run = site.RunFloor(floorPorts);
        floorWrites.push_back((site.PageWrites() - writesBefore) / rb);
        floorPerS.push_back(rb / (run.fill + run.send));
        floorFill.push_back(run.fill / rb * 1e3);
        floorSend.push_back(run.send / rb * 1e3);
        floorPrepares.push_back(run.prepares / rb);
        check("floor", r);
    };
    for (int r = 0; r < reps; ++r) {
        // The road and the floor take turns going first, so neither always runs after the other.
        if (floor && r % 2 == 1)
            floorRun(r);
        road(r);
        if (floor && r % 2 == 0)
            floorRun(r);
    }
    f.perS = Median(perS);
    f.fillMs = Median(fill);
    f.sendMs = Median(send);
    f.prepares = Median(prepares);
    f.floorPerS = Median(floorPerS);
    f.floorFillMs = Median(floorFill);
    f.floorSendMs = Median(floorSend);
    f.floorPrepares = Median(floorPrepares);
    f.pageWrites = Median(writes);
    f.floorPageWrites = Median(floorWrites);
    return f;
}

// Milliseconds of one synchronous 8 KiB write (the median of many) into a file next to the
// databases, so on the disk they write to.
double SyncWriteMs() {
    const QString path = FbServer::FromEnvironment().DataDir +
                         QStringLiteral("/replication_bench_%1.probe").arg(::getpid());
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create the synchronous write probe " + file.toStdString());
    constexpr int pageSize = 8192, pages = 128, writes = 400;
    std::vector<char> page(pageSize, 'x');
    std::vector<double> ms;
    bool failed = false;
    for (int i = 0; i < pages && !failed; ++i) // the file's blocks exist before the timing
        failed = ::pwrite(fd, page.data(), pageSize, off_t(i) * pageSize) != pageSize;
    for (int i = 0; i < writes && !failed; ++i) {
        page[0] = char(i);
        const off_t at = off_t((i * 37) % pages) * pageSize;
        ms.push_back(
            Seconds([&] { failed = ::pwrite(fd, page.data(), pageSize, at) != pageSize; }) * 1e3);
    }
    ::close(fd);
    ::unlink(file.constData());
    if (failed)
        throw std::runtime_error("the synchronous write probe failed");
    return Median(ms);
}

// Queue filling's milliseconds per changed row at fillSmallRows and at fillRows changed rows,
// one branch, on databases of its own with forced writes off: what grows with the number of
// changed rows shows as a ratio above 1.
std::pair<double, double> FillScale(int smallRows, int largeRows) {
    TestDatabase sync{{QStringLiteral("sync.sql")}};
    TestDatabase corp{{QStringLiteral("corporate.sql")}};
    ScopedProgramDir dir;
    sync.RunScript(QStringLiteral(
        "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"));
    {
        auto c = corp.Connect();
        c->ExecuteDirect(QStringLiteral("insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, "
                                        "A1_LINKUSER, A1_LINKPASS, A1_SYNC_HABILITADO) values (1, "
                                        "'127.0.0.1', 1, 'MATRIZ', 'x', 'S')"));
        c->ExecuteDirect(QStringLiteral("execute block as declare i integer = 1; begin while (i "
                                        "<= %1) do begin insert into CLIENTE (CLICOD, CLINOME) "
                                        "values (:\"I\", 'Cliente'); i = i + 1; end end")
                             .arg(std::max(smallRows, largeRows)));
        c->ExecuteDirect(QStringLiteral("update CLIENTE set VREG = 0"));
    }
    dir.WriteFile(QStringLiteral("VEXASync.INI"), (Section(QStringLiteral("VEXASync"), sync) +
                                                   Section(QStringLiteral("VEXACorp"), corp))
                                                      .toUtf8());
    int version = 0;
    auto fillMs = [&](int n) {
        corp.Connect()->Execute(QStringLiteral("update CLIENTE set CLINOME = 'Cliente v' || ? "
                                               "where CLICOD <= ?"),
                                Positional({++version, n}));
        sync.Connect()->ExecuteDirect(QStringLiteral("delete from ENVIO"));
        return Seconds([] { SelecionarDados(); }) / n * 1e3;
    };
    const auto cleanup = qScopeGuard([] {
        delete DMMatriz;
        DMMatriz = nullptr;
        delete DMVEXACorp;
        DMVEXACorp = nullptr;
    });
    fillMs(smallRows); // prepares the statements
    std::vector<double> small;
    for (int r = 0; r < 3; ++r)
        small.push_back(fillMs(smallRows));
    const double large = fillMs(largeRows);
    const qint64 queued =
        sync.Connect()->Execute(QStringLiteral("select count(*) from ENVIO")).Rows[0][0].ToInt64();
    if (queued != largeRows)
        throw std::runtime_error(QStringLiteral("the large queue filling queued %1 entries of %2")
                                     .arg(queued)
                                     .arg(largeRows)
                                     .toStdString());
    return {Median(small), large};
}

// Round trip of one remote call through the proxy.
double RttMs(int port, int reps) {
    TDSRemoteConnection c;
    c.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c.Params.SetValue(QStringLiteral("port"), QString::number(port));
    c.Params.Add(QStringLiteral("DSLogin=MATRIZ"));
    c.Params.Add(QStringLiteral("DSPassword=segredo"));
    c.Open();
    TTabelaGenericaClient proxy(c);
    std::vector<double> ms;
    for (int i = 0; i < std::max(3, reps * 2); ++i)
        ms.push_back(Seconds([&] { proxy.EChoString(QStringLiteral("eco")); }) * 1e3);
    return Median(ms);
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const struct {
            const char* name;
            int* value;
        } known[] = {{"--rows", &o.rows},
                     {"--branch-rows", &o.branchRows},
                     {"--small-branch-rows", &o.smallBranchRows},
                     {"--reps", &o.reps},
                     {"--delay-ms", &o.delayMs},
                     {"--wan-rows", &o.wanRows},
                     {"--fill-rows", &o.fillRows},
                     {"--fill-small-rows", &o.fillSmallRows}};
        bool matched = false;
        for (const auto& k : known)
            if (std::strcmp(argv[i], k.name) == 0 && i + 1 < argc) {
                *k.value = std::max(0, std::atoi(argv[++i]));
                matched = true;
            }
        if (!matched) {
            std::fprintf(stderr, "usage: replication_bench [--rows N] [--branch-rows N] "
                                 "[--small-branch-rows N] [--reps N] [--delay-ms N] "
                                 "[--wan-rows N] [--fill-rows N] [--fill-small-rows N]\n");
            return false;
        }
    }
    o.rows = std::max(1, o.rows);
    o.reps = std::max(1, o.reps);
    o.wanRows = std::clamp(o.wanRows, 1, o.rows);
    o.fillSmallRows = std::max(1, o.fillSmallRows);
    o.fillRows = std::max(1, o.fillRows);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as soon as it is measured
    QApplication app(argc, argv);
    Options o;
    if (!ParseOptions(argc, argv, o))
        return 2;
    try {
        std::printf("replication_bench: %d changed rows per repetition, branch tables pre-filled "
                    "with %d rows, median of %d repetitions, forced writes on\n",
                    o.rows, o.branchRows, o.reps);
        std::printf("load at start: %s\n", qPrintable(Load()));
        QString mismatch;
        RoadFigures two;
        double wanEntryMs = 0, rtt = 0, lanEntryMs = 0, writeMs = 0;
        for (int branches : {1, 2, 4}) {
            Site site(std::vector<int>(size_t(branches), o.branchRows), o.rows);
            const bool main = branches == 2;
            const RoadFigures f = Measure(site, o.rows, o.reps, main);
            if (!f.failures.isEmpty())
                mismatch += QStringLiteral("%1 branch(es): %2").arg(branches).arg(f.failures);
            std::printf(
                "%d branch(es): %.1f row-branches/s (queue filling %.2f ms, sending %.2f ms "
                "per row-branch; %.1f headquarters prepares per row-branch)",
                branches, f.perS, f.fillMs, f.sendMs, f.prepares);
            if (main)
                std::printf("; floor %.1f row-branches/s (%.2f ms, %.2f ms; %.1f prepares), "
                            "ratio %.2f",
                            f.floorPerS, f.floorFillMs, f.floorSendMs, f.floorPrepares,
                            f.perS / f.floorPerS);
            std::printf("  [load %s]\n", qPrintable(Load()));
            if (main) {
                two = f;
                lanEntryMs = f.sendMs;
                writeMs = SyncWriteMs();
                const double rowBranchMs = 1e3 / f.perS, floorMs = 1e3 / f.floorPerS;
                std::printf("disk: %.1f synchronous page writes per row-branch (floor %.1f), one "
                            "synchronous 8 KiB write %.3f ms; row-branch %.2f ms = %.2f x its "
                            "writes' time (floor %.2f ms = %.2f x)  [load %s]\n",
                            f.pageWrites, f.floorPageWrites, writeMs, rowBranchMs,
                            rowBranchMs / (f.pageWrites * writeMs), floorMs,
                            floorMs / (f.floorPageWrites * writeMs), qPrintable(Load()));
                std::vector<std::unique_ptr<DelayProxy>> proxies;
                std::vector<int> proxyPorts;
                for (int port : site.ServerPorts()) {
                    proxies.push_back(std::make_unique<DelayProxy>(port, o.delayMs));
                    proxyPorts.push_back(proxies.back()->Port());
                }
                rtt = RttMs(proxyPorts[0], o.reps);
                site.SetLinkPorts(proxyPorts);
                std::vector<double> entry;
                for (int r = 0; r < o.reps; ++r) {
                    site.Touch(o.wanRows);
                    SelecionarDados();
                    const double s = Seconds([] { EnviarDados(); });
                    entry.push_back(s / (o.wanRows * branches) * 1e3);
                    const QString wrong = site.Check();
                    if (!wrong.isEmpty())
                        mismatch +=
                            QStringLiteral("WAN, repetition %1: %2; ").arg(r + 1).arg(wrong);
                }
                site.SetLinkPorts(site.ServerPorts());
                wanEntryMs = Median(entry);
                std::printf("WAN (%d ms each way, %d rows to %d branches): %.1f ms per entry, "
                            "round trip %.1f ms, LAN entry %.2f ms; entry / (1.5 x RTT + LAN "
                            "entry) = %.2f  [load %s]\n",
                            o.delayMs, o.wanRows, branches, wanEntryMs, rtt, lanEntryMs,
                            wanEntryMs / (1.5 * rtt + lanEntryMs), qPrintable(Load()));
            }
        }
        {
            // A small and a large branch on one site, sent to in turn, so both see the same load.
            Site mixed({o.smallBranchRows, o.branchRows}, o.rows);
            std::vector<double> ms[2];
            for (int r = 0; r < o.reps; ++r)
                for (int b : {1, 2}) {
                    mixed.EnableOnly(b);
                    mixed.Touch(o.rows);
                    auto [fl, se] = mixed.RunSystem();
                    ms[b - 1].push_back((fl + se) / o.rows * 1e3);
                    const QString wrong = mixed.Check(b);
                    if (!wrong.isEmpty())
                        mismatch += QStringLiteral("small and large branch tables, repetition "
                                                   "%1, branch %2: %3; ")
                                        .arg(r + 1)
                                        .arg(b)
                                        .arg(wrong);
                }
            const double small = Median(ms[0]), large = Median(ms[1]);
            std::printf("per row-branch at %d rows in the branch table: %.2f ms; at %d rows: %.2f "
                        "ms; ratio %.2f  [load %s]\n",
                        o.smallBranchRows, small, o.branchRows, large, large / small,
                        qPrintable(Load()));
        }
        const auto [fillSmallMs, fillLargeMs] = FillScale(o.fillSmallRows, o.fillRows);
        std::printf("queue filling, one branch, forced writes off: %.3f ms per changed row at %d "
                    "rows, %.3f ms at %d rows; ratio %.2f  [load %s]\n",
                    fillSmallMs, o.fillSmallRows, fillLargeMs, o.fillRows,
                    fillLargeMs / fillSmallMs, qPrintable(Load()));
        if (!mismatch.isEmpty())
            std::printf("content check FAILED: %s\n", qPrintable(mismatch));
        else
            std::printf("content check: after every repetition the queue was empty and every "
                        "branch held the headquarters' rows\n");
        std::printf("summary: rowbranch_per_s=%.1f floor_rowbranch_per_s=%.1f wan_entry_ms=%.1f "
                    "wan_rtt_ms=%.1f fill_scale=%.2f disk_ratio=%.2f\n",
                    two.perS, two.floorPerS, wanEntryMs, rtt, fillLargeMs / fillSmallMs,
                    1e3 / two.perS / (two.pageWrites * writeMs));
        return mismatch.isEmpty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "replication_bench: %s\n", e.what());
        return 1;
    }
}
