// The replication road measured: changed corporate rows (one contact each) queued and sent to 1,
// 2 and 4 branch servers whose tables are pre-filled, from headquarters tables that also hold
// unchanged rows, against a floor that makes the transactions, statements and remote calls of
// the queue filling, the queue sending and the record apply with the road's own techniques and
// nothing else (with 2 branches; road and floor take turns). Databases keep forced writes on;
// every time is the median of the repetitions. After every repetition, road and floor alike,
// the queue and its error rows must be empty and every branch must hold the headquarters' rows.
//
// Counts, with 2 branches, in repetitions of their own, per row-branch and step (filling,
// sending, apply): the database round trips of road and floor (every database and branch
// server is reached through a relay that counts the turns of each connection: the client
// sends, the server answers), and the page writes (the databases' own count, from rest to rest
// with the garbage each step left collected). The disk's share of the road's time: the same
// road on databases of its own with forced writes off, in pairs with the road on the databases
// with them on. Then the sending through a delay proxy (a WAN), the cost per row at a small
// branch table against a large one, the queue filling's cost per row at many changed rows
// against a few, and its cost per changed row with the unchanged rows against without them
// (interleaved repetitions, on databases of their own with forced writes off). The last line
// is the summary.
// Usage: replication_bench [--quick] [--rows N] [--branch-rows N] [--small-branch-rows N]
//                          [--reps N] [--count-reps N] [--delay-ms N] [--wan-rows N]
//                          [--fill-rows N] [--fill-small-rows N] [--fill-reps N]
//                          [--unchanged-rows N] [--table-rows N] [--table-reps N]
// --quick measures the road against the floor with 2 branches, its counts and the filling's
// cost with and without the unchanged rows, only.
#include "BranchServer.h"
#include "Criptograph.h"
#include "DelayProxy.h"
#include "FbTest.h"
#include "FloorReplication.h"
#include "PageWriteCounter.h"
#include "WireRelay.h"
#include "core/ProgramDir.h"
#include "remote/DSClient.h"
#include "uDMMatriz.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uProxy.h"
#include "uSelecionarDados.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

struct Options {
    bool quick = false;
    int rows = 50;              // changed rows per repetition
    int branchRows = 100000;    // rows pre-filled in each branch table
    int smallBranchRows = 1000; // the small branch table the per-row cost is compared with
    int reps = 5;
    int countReps = 3; // repetitions of road and floor whose round trips and writes are counted
    int delayMs = 20;  // each way, in WAN mode
    int wanRows = 25;
    int fillRows = 100000;    // changed rows of the large queue filling
    int fillSmallRows = 1000; // changed rows of the small one it is compared with
    int fillReps = 3;         // repetitions of each, interleaved
    int unchangedRows = 200000; // rows of the headquarters tables that are not to be sent
    int tableRows = 1000;       // changed rows of the fillings with and without them
    int tableReps = 9;          // pairs of those fillings
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// a - b, element by element.
std::vector<qint64> Minus(const std::vector<qint64>& a, const std::vector<qint64>& b) {
    std::vector<qint64> d(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

// The sum of v's elements from the first'th on.
double Sum(const std::vector<qint64>& v, size_t first = 0) {
    double sum = 0;
    for (size_t i = first; i < v.size(); ++i)
        sum += double(v[i]);
    return sum;
}

// Writes completed by the machine's disks so far (whole devices, from /proc/diskstats).
qint64 DiskWrites() {
    QFile f(QStringLiteral("/proc/diskstats"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 writes = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> c = line.simplified().split(' ');
        // major minor name reads ... writes-completed is the 8th column; partitions have a
        // minor number that is not a multiple of 16 on vd/sd disks, loop and ram devices are not
        // disks.
        if (c.size() > 7 && !c[2].startsWith("loop") && !c[2].contains("ram") &&
            c[1].toInt() % 16 == 0)
            writes += c[7].toLongLong();
    }
    return writes;
}

// The load average and the writes per second of the machine's disks since the last call (the
// other work on a shared machine shows there).
QString Load() {
    static QElapsedTimer since;
    static qint64 lastWrites = -1;
    QFile f(QStringLiteral("/proc/loadavg"));
    const QString load = f.open(QIODevice::ReadOnly)
                             ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                             : QStringLiteral("?");
    const qint64 writes = DiskWrites();
    QString disk;
    if (lastWrites >= 0 && writes >= 0 && since.elapsed() > 0)
        disk = QStringLiteral("; disk %1 writes/s")
                   .arg(qRound64((writes - lastWrites) * 1000.0 / since.elapsed()));
    lastWrites = writes;
    since.start();
    return load + disk;
}

double Seconds(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e9;
}

void ResetModules() {
    delete DMMatriz;
    DMMatriz = nullptr;
    delete DMVEXACorp;
    DMVEXACorp = nullptr;
}

QString Section(const QString& name, const TestDatabase& db, const QString& host) {
    return QStringLiteral("[%1]\r\nHOST=%2\r\nDataBase=%3\r\nUser=%4\r\nPassword=%5\r\n")
        .arg(name, host, db.Path(), db.Server().User, db.Server().Password);
}

// A figure per row-branch by step: the queue filling (sync and corporate databases), the
// sending (the same databases while it runs) and the apply (the branches' databases meanwhile).
struct Steps {
    double fill = 0, send = 0, apply = 0;
    double Total() const { return fill + send + apply; }
};

// Database round trips and page writes of road or floor per row-branch, and the round trips of
// the remote calls to the branch servers.
struct Counts {
    Steps trips, writes;
    double remote = 0;
};

// Adds n customers with a contact each that are not to be sent (VREG 0), keys from 2,000,001.
void AddUnchangedRows(const TestDatabase& corp, int n) {
    if (n <= 0)
        return;
    auto c = corp.Connect();
    c->ExecuteDirect(
        QStringLiteral("execute block as declare i integer = 2000001; begin while (i < %1) do "
                       "begin insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) values (:\"I\", "
                       "'Cliente ' || :\"I\", 10.5); insert into CLIENTE_CONTATO (CCOCOD, "
                       "CLICOD, CCONOME, CCOVALOR) values (:\"I\", :\"I\", 'c', 1.25); "
                       "i = i + 1; end end")
            .arg(2000001 + n));
    c->ExecuteDirect(QStringLiteral("update CLIENTE set VREG = 0 where CLICOD > 2000000"));
    c->ExecuteDirect(QStringLiteral("update CLIENTE_CONTATO set VREG = 0 where CLICOD > 2000000"));
}

// Headquarters databases, branches with pre-filled tables and their servers, and the engine's
// modules pointed at them once the site is active. Every database can be reached directly or
// through a relay that counts round trips.
class Site {
public:
    // One branch per entry of branchRows, its tables pre-filled with that many rows.
    Site(const std::vector<int>& branchRows, int rows, int unchangedRows, bool forcedWrites = true)
        : rows_(rows), sync_({QStringLiteral("sync.sql")}, forcedWrites),
          corp_({QStringLiteral("corporate.sql")}, forcedWrites) {
        const QString password = TCriptograph::Encrypt(QStringLiteral("segredo"), 4802);
        for (int b = 1; b <= int(branchRows.size()); ++b) {
            branches_.push_back(std::make_unique<TestDatabase>(
                QStringList{QStringLiteral("branch.sql")}, forcedWrites));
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
        AddUnchangedRows(corp_, unchangedRows);
        for (const TestDatabase* db : Databases()) {
            counters_.push_back(std::make_unique<PageWriteCounter>(
                db->Database(), db->Server().User, db->Server().Password));
            collectors_.push_back(std::make_unique<TSQLConnection>());
            db->Configure(*collectors_.back());
        }
        Activate();
        RunSystem(); // the first delivery inserts the rows at the branches
    }

    ~Site() {
        if (ProgramDir() == dir_.path() + QLatin1Char('/')) {
            ResetModules();
            SetProgramDir(QString());
        }
    }

    int Branches() const { return int(branches_.size()); }
    int RowBranches() const { return rows_ * Branches(); }

    // Points the engine at this site's databases; its modules connect afresh on their next use.
    void Activate() {
        ResetModules();
        SetProgramDir(dir_.path());
        WriteIni();
    }

    // Reaches every database through a counting relay, or directly again. Every connection
    // made from here on goes the chosen way: the engine's, the floor's and the branch servers'
    // sessions (they read their configuration at each login).
    void Route(bool viaRelays) {
        if (viaRelays && relays_.empty()) {
            for (size_t i = 0; i < Databases().size(); ++i)
                relays_.push_back(std::make_unique<WireRelay>(sync_.Server().Port()));
            for (int port : ServerPorts())
                linkRelays_.push_back(std::make_unique<WireRelay>(port));
        }
        viaRelays_ = viaRelays;
        std::vector<int> links = ServerPorts();
        if (viaRelays)
            for (size_t b = 0; b < links.size(); ++b)
                links[b] = linkRelays_[b]->Port();
        SetLinkPorts(links);
        WriteIni();
        for (size_t b = 0; b < servers_.size(); ++b) {
            QFile ini(servers_[b]->Dir() + QStringLiteral("/Dunmar.INI"));
            ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
            ini.write(QStringLiteral("[DataSnap]\nPort=%1\n\n").arg(servers_[b]->Port()).toUtf8() +
                      Section(QStringLiteral("VEXACorp"), *branches_[b], Host(2 + b)).toUtf8());
        }
        ResetModules();
        floorSync_.Close();
        floorCorp_.Close();
        Configure(floorSync_, 0);
        Configure(floorCorp_, 1);
    }

    // Round trips through the relays so far: to the sync database, the corporate one, the
    // branches' databases, and the remote calls to the branch servers (the road's and the
    // floor's).
    std::array<quint64, 4> RoundTrips() const {
        std::array<quint64, 4> n{};
        for (size_t i = 0; i < relays_.size(); ++i)
            n[std::min<size_t>(i, 2)] += relays_[i]->RoundTrips();
        for (const auto* links : {&linkRelays_, &floorLinkRelays_})
            for (const auto& r : *links)
                n[3] += r->RoundTrips();
        return n;
    }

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

    // Seconds of the floor's queue filling and sending.
    std::pair<double, double> RunFloor() {
        const double fill = Seconds([&] { FloorFillStep(); });
        const double send = Seconds([&] { FloorSendStep(); });
        return {fill, send};
    }

    void FloorFillStep() {
        if (floorSync_.Params.Value(QStringLiteral("Database")).isEmpty()) {
            Configure(floorSync_, 0);
            Configure(floorCorp_, 1);
        }
        FloorFill(floorSync_, floorCorp_);
    }

    // The floor's sending, to servers of its own.
    void FloorSendStep() {
        if (floorServers_.empty())
            for (size_t b = 0; b < branches_.size(); ++b)
                floorServers_.push_back(std::make_unique<FloorBranchServer>(
                    [this, b](TSQLConnection& c) { Configure(c, 2 + b); }));
        if (viaRelays_ && floorLinkRelays_.empty())
            for (const auto& server : floorServers_)
                floorLinkRelays_.push_back(std::make_unique<WireRelay>(server->Port()));
        FloorSend(floorSync_, floorCorp_, [&](int branch) {
            const size_t b = size_t(branch - 1);
            return viaRelays_ ? floorLinkRelays_[b]->Port() : floorServers_[b]->Port();
        });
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

    // Page writes of each of the site's databases (as Databases()) so far, once they have
    // stopped writing: the server writes a committed change's pages, and collected garbage, a
    // little after the statement that made them.
    std::vector<qint64> SettledPageWrites() const {
        std::vector<qint64> last = PageWrites();
        QElapsedTimer t;
        t.start();
        for (int quiet = 0; quiet < 2 && t.elapsed() < 15000;) {
            QThread::msleep(250);
            const std::vector<qint64> now = PageWrites();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return last;
    }

    // Reads every row of every table of every database in a transaction of its own, which
    // collects the old row versions that no transaction needs any more (deleted entries,
    // replaced rows), so that their collection is counted with the run that left them.
    void CollectGarbage() {
        for (const auto& c : collectors_) {
            TTransactionDesc td = NewTransactionDesc(9999);
            TTransactionGuard guard = c->StartTransaction(td);
            for (const TRow& table :
                 c->Execute(QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
                                           "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and "
                                           "RDB$VIEW_BLR is null"))
                     .Rows)
                c->Execute(QStringLiteral("select count(*) from %1").arg(table[0].ToString()));
            c->Commit(td);
            guard.Release();
        }
    }

    // Empty when the queue and its error rows are empty and every branch (or the one given)
    // holds the headquarters' rows; else what is wrong.
    QString Check(int onlyBranch = 0) {
        const TRow left = collectors_[0]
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

private:
    std::vector<const TestDatabase*> Databases() const {
        std::vector<const TestDatabase*> all{&sync_, &corp_};
        for (const auto& b : branches_)
            all.push_back(b.get());
        return all;
    }

    // The host of database i (sync, corporate, then the branches) as connections name it now.
    QString Host(size_t i) const {
        return viaRelays_ ? QStringLiteral("127.0.0.1/%1").arg(relays_[i]->Port())
                          : sync_.Server().Host;
    }

    void Configure(TSQLConnection& c, size_t i) const {
        Databases()[i]->Configure(c);
        c.Params.SetValue(QStringLiteral("Database"),
                          Host(i) + QLatin1Char(':') + Databases()[i]->Path());
    }

    void WriteIni() const {
        QFile ini(dir_.filePath(QStringLiteral("VEXASync.INI")));
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        ini.write((Section(QStringLiteral("VEXASync"), sync_, Host(0)) +
                   Section(QStringLiteral("VEXACorp"), corp_, Host(1)))
                      .toUtf8());
    }

    std::vector<qint64> PageWrites() const {
        std::vector<qint64> writes;
        for (const auto& c : counters_)
            writes.push_back(c->Writes());
        return writes;
    }

    // Empty when every branch (or the one given) holds the headquarters' rows; else what
    // differs.
    QString Compare(int onlyBranch) const {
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

    int rows_;
    int version_ = 0;
    bool viaRelays_ = false;
    TestDatabase sync_, corp_;
    std::vector<std::unique_ptr<TestDatabase>> branches_;
    std::vector<std::unique_ptr<BranchServerProcess>> servers_;
    QTemporaryDir dir_;                              // the engine's program folder
    std::vector<std::unique_ptr<WireRelay>> relays_; // by database, as Databases()
    std::vector<std::unique_ptr<WireRelay>> linkRelays_, floorLinkRelays_; // by branch
    std::vector<std::unique_ptr<FloorBranchServer>> floorServers_;
    TSQLConnection floorSync_, floorCorp_;                  // closed before the databases drop
    // As Databases(): sync, corporate, then the branches.
    std::vector<std::unique_ptr<PageWriteCounter>> counters_;
    std::vector<std::unique_ptr<TSQLConnection>> collectors_;
};

struct RoadFigures {
    double perS = 0;      // row-branches per second
    double fillMs = 0;    // per row-branch
    double sendMs = 0;    // per row-branch
    double floorPerS = 0; // row-branches per second of the floor (0: not run)
    double floorFillMs = 0, floorSendMs = 0;
    double roadFloor = 0; // the median of the repetitions' road / floor, each pair run together
    QString failures;     // of the checks after the repetitions
};

// Appends to failures what the site's check finds wrong after a run.
void CheckRun(Site& site, const QString& what, QString& failures, int onlyBranch = 0) {
    const QString wrong = site.Check(onlyBranch);
    if (!wrong.isEmpty())
        failures += QStringLiteral("%1: %2; ").arg(what, wrong);
}

RoadFigures Measure(Site& site, int rows, int reps, bool floor) {
    RoadFigures f;
    std::vector<double> perS, fill, send, floorPerS, floorFill, floorSend;
    const double rb = site.RowBranches();
    auto road = [&](int r) {
        site.Touch(rows);
        auto [fl, se] = site.RunSystem();
        perS.push_back(rb / (fl + se));
        fill.push_back(fl / rb * 1e3);
        send.push_back(se / rb * 1e3);
        CheckRun(site, QStringLiteral("road, repetition %1").arg(r + 1), f.failures);
    };
    auto floorRun = [&](int r) {
        site.Touch(rows);
        auto [fl, se] = site.RunFloor();
        CheckRun(site, QStringLiteral("floor, repetition %1").arg(r + 1), f.failures);
        if (r < 0)
            return; // the run that makes the floor's servers and prepares its statements
        floorPerS.push_back(rb / (fl + se));
        floorFill.push_back(fl / rb * 1e3);
        floorSend.push_back(se / rb * 1e3);
    };
    if (floor)
        floorRun(-1);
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
    f.floorPerS = Median(floorPerS);
    f.floorFillMs = Median(floorFill);
    f.floorSendMs = Median(floorSend);
    std::vector<double> ratios;
    for (size_t r = 0; r < floorPerS.size(); ++r)
        ratios.push_back(perS[r] / floorPerS[r]);
    f.roadFloor = Median(ratios);
    return f;
}

// Round trips and page writes per row-branch of the road and of the floor, by step, over reps
// counted runs of each after one that connects and prepares through the relays. Every step
// is counted from the databases at rest to the databases at rest with the garbage it left
// collected; the changes that queue the rows are left out.
std::pair<Counts, Counts> Count(Site& site, int rows, int reps, QString& failures) {
    site.Route(true);
    const double rb = site.RowBranches();
    // The collection's own writes (its transactions) with nothing left to collect: the least of
    // a few collections in a row.
    site.CollectGarbage();
    std::vector<qint64> before = site.SettledPageWrites();
    std::vector<qint64> collection;
    for (int i = 0; i < 3; ++i) {
        site.CollectGarbage();
        const std::vector<qint64> after = site.SettledPageWrites();
        const std::vector<qint64> cost = Minus(after, before);
        if (collection.empty())
            collection = cost;
        for (size_t d = 0; d < cost.size(); ++d)
            collection[d] = std::min(collection[d], cost[d]);
        before = after;
    }
    auto counted = [&](const char* who, const std::function<void()>& fill,
                       const std::function<void()>& send) {
        Counts n;
        for (int r = -1; r < reps; ++r) {
            site.Touch(rows);
            site.CollectGarbage();
            const std::vector<qint64> w0 = site.SettledPageWrites();
            const std::array<quint64, 4> t0 = site.RoundTrips();
            fill();
            site.CollectGarbage();
            const std::vector<qint64> w1 = site.SettledPageWrites();
            const std::array<quint64, 4> t1 = site.RoundTrips();
            send();
            site.CollectGarbage();
            const std::vector<qint64> w2 = site.SettledPageWrites();
            const std::array<quint64, 4> t2 = site.RoundTrips();
            CheckRun(site, QStringLiteral("%1 through the relays").arg(QLatin1String(who)),
                     failures);
            if (r < 0)
                continue;
            const std::vector<qint64> filled = Minus(Minus(w1, w0), collection);
            const std::vector<qint64> sent = Minus(Minus(w2, w1), collection);
            n.writes.fill += filled[0] + filled[1] + Sum(filled, 2);
            n.writes.send += sent[0] + sent[1];
            n.writes.apply += Sum(sent, 2);
            n.trips.fill += double(t1[0] - t0[0] + t1[1] - t0[1] + t1[2] - t0[2]);
            n.trips.send += double(t2[0] - t1[0] + t2[1] - t1[1]);
            n.trips.apply += double(t2[2] - t1[2]);
            n.remote += double(t2[3] - t1[3]);
        }
        for (Steps* steps : {&n.trips, &n.writes})
            *steps = {steps->fill / rb / reps, steps->send / rb / reps, steps->apply / rb / reps};
        n.remote /= rb * reps;
        return n;
    };
    const Counts road = counted(
        "road", [] { SelecionarDados(); }, [] { EnviarDados(); });
    const Counts floor = counted(
        "floor", [&] { site.FloorFillStep(); }, [&] { site.FloorSendStep(); });
    site.Route(false);
    return {road, floor};
}

// The disk's share of the road's time: 1 - (time with forced writes off) / (time with them
// on), the median over pairs of runs on two sites alike but for forced writes, taking turns to
// go first. Each run follows a run of one row that connects the engine to its site afresh.
double DiskShare(Site& on, Site& off, int rows, int reps, QString& failures) {
    auto timed = [&](Site& site, const char* who, int r) {
        site.Activate();
        site.Touch(1);
        site.RunSystem();
        site.Touch(rows);
        auto [fl, se] = site.RunSystem();
        CheckRun(site, QStringLiteral("%1, pair %2").arg(QLatin1String(who)).arg(r + 1), failures);
        return fl + se;
    };
    std::vector<double> ratios;
    for (int r = 0; r < reps; ++r) {
        double tOn = 0, tOff = 0;
        if (r % 2 == 0) {
            tOn = timed(on, "forced writes on", r);
            tOff = timed(off, "forced writes off", r);
        } else {
            tOff = timed(off, "forced writes off", r);
            tOn = timed(on, "forced writes on", r);
        }
        ratios.push_back(tOff / tOn);
    }
    return 1 - Median(ratios);
}

// Headquarters databases with forced writes off for the queue filling alone: rows customers
// (and unchanged more), one branch that takes part, and the engine pointed at them once
// activated.
class FillSite {
public:
    FillSite(int rows, int unchangedRows)
        : sync_({QStringLiteral("sync.sql")}, false),
          corp_({QStringLiteral("corporate.sql")}, false), s_(sync_.Connect()),
          c_(corp_.Connect()) {
        sync_.RunScript(QStringLiteral(
            "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"));
        c_->ExecuteDirect(QStringLiteral("insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, "
                                         "A1_LINKUSER, A1_LINKPASS, A1_SYNC_HABILITADO) values (1, "
                                         "'127.0.0.1', 1, 'MATRIZ', 'x', 'S')"));
        c_->ExecuteDirect(QStringLiteral("execute block as declare i integer = 1; begin while (i "
                                         "<= %1) do begin insert into CLIENTE (CLICOD, CLINOME) "
                                         "values (:\"I\", 'Cliente'); i = i + 1; end end")
                              .arg(rows));
        c_->ExecuteDirect(QStringLiteral("update CLIENTE set VREG = 0"));
        AddUnchangedRows(corp_, unchangedRows);
        QFile ini(dir_.filePath(QStringLiteral("VEXASync.INI")));
        ini.open(QIODevice::WriteOnly);
        ini.write((Section(QStringLiteral("VEXASync"), sync_, sync_.Server().Host) +
                   Section(QStringLiteral("VEXACorp"), corp_, corp_.Server().Host))
                      .toUtf8());
    }
    ~FillSite() {
        ResetModules();
        SetProgramDir(QString());
    }

    // Points the engine at this site; its modules connect afresh on their next use.
    void Activate() {
        ResetModules();
        SetProgramDir(dir_.path());
    }

    // Milliseconds per changed row of a queue filling of the first n rows, from an empty queue
    // with the garbage of earlier runs collected, so that no run pays for the one before it.
    double FillMs(int n) {
        s_->ExecuteDirect(QStringLiteral("delete from ENVIO"));
        s_->Execute(QStringLiteral("select count(*) from ENVIO")); // collects the deleted entries
        c_->Execute(QStringLiteral("update CLIENTE set CLINOME = 'Cliente v' || ? where CLICOD "
                                   "<= ?"),
                    Positional({++version_, n}));
        // Collects the old versions of every row changed so far through the key, without
        // reading the unchanged rows, which would push the queue's pages out of the server's
        // cache.
        touched_ = std::max(touched_, n);
        c_->Execute(QStringLiteral("select count(*) from CLIENTE where CLICOD <= ?"),
                    Positional({touched_}));
        const PageCounts before = Pages();
        const double ms = Seconds([] { SelecionarDados(); }) / n * 1e3;
        const PageCounts after = Pages();
        lastReads_ = double(after.Reads - before.Reads) / n;
        lastFetches_ = double(after.Fetches - before.Fetches) / n;
        const qint64 queued =
            s_->Execute(QStringLiteral("select count(*) from ENVIO")).Rows[0][0].ToInt64();
        if (queued != n)
            throw std::runtime_error(QStringLiteral("a queue filling of %1 changed rows queued %2")
                                         .arg(n)
                                         .arg(queued)
                                         .toStdString());
        return ms;
    }
    // Pages the server read per changed row in the last filling: beyond its cache, a run reads
    // pages again that it wrote, and its cost per row grows.
    double LastReadsPerRow() const { return lastReads_; }
    // Pages the server fetched per changed row in the last filling, from its cache or the disk:
    // a filling that reads the whole table fetches every page of it.
    double LastFetchesPerRow() const { return lastFetches_; }

private:
    struct PageCounts {
        qint64 Reads = 0, Fetches = 0;
    };
    PageCounts Pages() {
        PageCounts pages;
        for (TSQLConnection* m : {s_.get(), c_.get()}) {
            const TRow row = m->Execute(QStringLiteral("select MON$PAGE_READS, MON$PAGE_FETCHES "
                                                       "from MON$IO_STATS where MON$STAT_GROUP = 0"))
                                 .Rows[0];
            pages.Reads += row[0].ToInt64();
            pages.Fetches += row[1].ToInt64();
        }
        return pages;
    }

    TestDatabase sync_, corp_;
    std::unique_ptr<TSQLConnection> s_, c_;
    QTemporaryDir dir_; // the engine's program folder
    int version_ = 0;
    int touched_ = 0; // the highest key changed so far
    double lastReads_ = 0, lastFetches_ = 0;
};

// The queue filling's milliseconds per changed row at smallRows and at largeRows changed rows,
// one branch, on databases of its own with forced writes off, and their ratio: what grows with
// the number of changed rows shows as a ratio above 1. The runs interleave, small ones before
// and after every large one, and each large run is compared with the mean of its two
// neighbours (each the median of three small runs), so that a load that changes over minutes
// weighs on both sides alike; the figures are the medians.
struct FillFigures {
    double smallMs = 0, largeMs = 0, scale = 0;
    double smallReads = 0, largeReads = 0; // pages the server read per changed row (medians)
};
FillFigures FillScale(int smallRows, int largeRows, int reps) {
    FillSite site(std::max(smallRows, largeRows), 0);
    site.Activate();
    std::vector<double> readsPerRow[2]; // small, large
    auto fillMs = [&](int n) {
        const double ms = site.FillMs(n);
        readsPerRow[n == largeRows ? 1 : 0].push_back(site.LastReadsPerRow());
        return ms;
    };
    fillMs(smallRows); // prepares the statements
    // A small run lasts seconds, a large one minutes: three small ones stand on each side.
    auto smallSample = [&] {
        return Median({fillMs(smallRows), fillMs(smallRows), fillMs(smallRows)});
    };
    std::vector<double> small{smallSample()}, large, ratios;
    for (int r = 0; r < reps; ++r) {
        large.push_back(fillMs(largeRows));
        small.push_back(smallSample());
        ratios.push_back(large.back() / ((small[size_t(r)] + small.back()) / 2));
    }
    return {Median(small), Median(large), Median(ratios), Median(readsPerRow[0]),
            Median(readsPerRow[1])};
}

// The queue filling's milliseconds per changed row at rows changed rows in a table that holds
// unchangedRows more, and in one that holds none, and the median of their paired ratios: a
// filling that reads the whole table shows as a ratio above 1. The two sites take turns, each
// run after a one-row filling that connects the engine to its site afresh.
struct TableFigures {
    double withMs = 0, withoutMs = 0, scale = 0;
    double withFetches = 0, withoutFetches = 0; // pages fetched per changed row (medians)
};
TableFigures FillTableScale(int rows, int unchangedRows, int reps) {
    FillSite with(rows, unchangedRows), without(rows, 0);
    std::vector<double> ms[2], fetches[2], ratios;
    auto run = [&](FillSite& site, int i) {
        site.Activate();
        site.FillMs(1);
        ms[i].push_back(site.FillMs(rows));
        fetches[i].push_back(site.LastFetchesPerRow());
    };
    for (int r = 0; r < reps; ++r) {
        if (r % 2 == 0) {
            run(with, 0);
            run(without, 1);
        } else {
            run(without, 1);
            run(with, 0);
        }
        ratios.push_back(ms[0].back() / ms[1].back());
    }
    return {Median(ms[0]), Median(ms[1]), Median(ratios), Median(fetches[0]),
            Median(fetches[1])};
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

// Milliseconds per entry of the sending through delay proxies, and the round trip of one
// remote call through them.
std::pair<double, double> Wan(Site& site, const Options& o, QString& failures) {
    std::vector<std::unique_ptr<DelayProxy>> proxies;
    std::vector<int> proxyPorts;
    for (int port : site.ServerPorts()) {
        proxies.push_back(std::make_unique<DelayProxy>(port, o.delayMs));
        proxyPorts.push_back(proxies.back()->Port());
    }
    const double rtt = RttMs(proxyPorts[0], o.reps);
    site.SetLinkPorts(proxyPorts);
    std::vector<double> entry;
    for (int r = 0; r < o.reps; ++r) {
        site.Touch(o.wanRows);
        SelecionarDados();
        const double s = Seconds([] { EnviarDados(); });
        entry.push_back(s / (o.wanRows * site.Branches()) * 1e3);
        CheckRun(site, QStringLiteral("WAN, repetition %1").arg(r + 1), failures);
    }
    site.SetLinkPorts(site.ServerPorts());
    return {Median(entry), rtt};
}

// The counts of road and floor side by side, per row-branch and step.
void PrintCounts(const Counts& road, const Counts& floor, int reps) {
    for (const auto& [who, n] : {std::pair{"road", &road}, std::pair{"floor", &floor}})
        std::printf("%s per row-branch: %.1f database round trips (fill %.1f, send %.1f, apply "
                    "%.1f) and %.1f remote; %.1f page writes (fill %.1f, send %.1f, apply %.1f); "
                    "%d counted runs  [load %s]\n",
                    who, n->trips.Total(), n->trips.fill, n->trips.send, n->trips.apply, n->remote,
                    n->writes.Total(), n->writes.fill, n->writes.send, n->writes.apply, reps,
                    qPrintable(Load()));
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
                     {"--count-reps", &o.countReps},
                     {"--delay-ms", &o.delayMs},
                     {"--wan-rows", &o.wanRows},
                     {"--fill-rows", &o.fillRows},
                     {"--fill-small-rows", &o.fillSmallRows},
                     {"--fill-reps", &o.fillReps},
                     {"--unchanged-rows", &o.unchangedRows},
                     {"--table-rows", &o.tableRows},
                     {"--table-reps", &o.tableReps}};
        bool matched = std::strcmp(argv[i], "--quick") == 0;
        o.quick = o.quick || matched;
        for (const auto& k : known)
            if (std::strcmp(argv[i], k.name) == 0 && i + 1 < argc) {
                *k.value = std::max(0, std::atoi(argv[++i]));
                matched = true;
            }
        if (!matched) {
            std::fprintf(stderr, "usage: replication_bench [--quick] [--rows N] [--branch-rows N] "
                                 "[--small-branch-rows N] [--reps N] [--count-reps N] "
                                 "[--delay-ms N] [--wan-rows N] [--fill-rows N] "
                                 "[--fill-small-rows N] [--fill-reps N] [--unchanged-rows N] "
                                 "[--table-rows N] [--table-reps N]\n");
            return false;
        }
    }
    o.rows = std::max(1, o.rows);
    o.reps = std::max(1, o.reps);
    o.countReps = std::max(1, o.countReps);
    o.wanRows = std::clamp(o.wanRows, 1, o.rows);
    o.fillSmallRows = std::max(1, o.fillSmallRows);
    o.fillRows = std::max(1, o.fillRows);
    o.fillReps = std::max(1, o.fillReps);
    o.tableRows = std::max(1, o.tableRows);
    o.tableReps = std::max(1, o.tableReps);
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
                    "with %d rows, median of %d repetitions, forced writes on%s\n",
                    o.rows, o.branchRows, o.reps, o.quick ? "; quick: 2 branches only" : "");
        std::printf("load at start: %s\n", qPrintable(Load()));
        QString mismatch;
        RoadFigures two;
        Counts road, floorCounts;
        double wanEntryMs = 0, rtt = 0, diskShare = 0;
        for (int branches : {1, 2, 4}) {
            const bool main = branches == 2;
            if (o.quick && !main)
                continue;
            Site site(std::vector<int>(size_t(branches), o.branchRows), o.rows, o.unchangedRows);
            const RoadFigures f = Measure(site, o.rows, o.reps, main);
            if (!f.failures.isEmpty())
                mismatch += QStringLiteral("%1 branch(es): %2").arg(branches).arg(f.failures);
            std::printf(
                "%d branch(es): %.1f row-branches/s (queue filling %.2f ms, sending %.2f ms "
                "per row-branch)",
                branches, f.perS, f.fillMs, f.sendMs);
            if (main)
                std::printf("; floor %.1f row-branches/s (%.2f ms, %.2f ms), road/floor %.2f",
                            f.floorPerS, f.floorFillMs, f.floorSendMs, f.roadFloor);
            std::printf("  [load %s]\n", qPrintable(Load()));
            if (!main)
                continue;
            two = f;
            std::tie(road, floorCounts) = Count(site, o.rows, o.countReps, mismatch);
            PrintCounts(road, floorCounts, o.countReps);
            if (o.quick)
                continue;
            {
                Site off(std::vector<int>(size_t(branches), o.branchRows), o.rows, o.unchangedRows,
                         false);
                diskShare = DiskShare(site, off, o.rows, o.reps, mismatch);
            }
            site.Activate();
            std::printf("disk: the road with forced writes off takes %.2f of its time with them "
                        "on (medians of %d pairs); disk share %.2f  [load %s]\n",
                        1 - diskShare, o.reps, diskShare, qPrintable(Load()));
            std::tie(wanEntryMs, rtt) = Wan(site, o, mismatch);
            std::printf("WAN (%d ms each way, %d rows to %d branches): %.1f ms per entry, "
                        "round trip %.1f ms, LAN entry %.2f ms; entry / (1.5 x RTT + LAN "
                        "entry) = %.2f  [load %s]\n",
                        o.delayMs, o.wanRows, branches, wanEntryMs, rtt, two.sendMs,
                        wanEntryMs / (1.5 * rtt + two.sendMs), qPrintable(Load()));
        }
        double fillScale = 0;
        const TableFigures table = FillTableScale(o.tableRows, o.unchangedRows, o.tableReps);
        std::printf("queue filling, one branch, forced writes off: %.3f ms per changed row at %d "
                    "changed rows in a table with %d unchanged ones, %.3f ms with none; ratio "
                    "%.2f (median of %d pairs); the server fetched %.1f and %.1f pages per changed "
                    "row  [load %s]\n",
                    table.withMs, o.tableRows, o.unchangedRows, table.withoutMs, table.scale,
                    o.tableReps, table.withFetches, table.withoutFetches, qPrintable(Load()));
        if (!o.quick) {
            // A small and a large branch on one site, sent to in turn, so both see the same load.
            Site mixed({o.smallBranchRows, o.branchRows}, o.rows, o.unchangedRows);
            std::vector<double> ms[2];
            for (int r = 0; r < o.reps; ++r)
                for (int b : {1, 2}) {
                    mixed.EnableOnly(b);
                    mixed.Touch(o.rows);
                    auto [fl, se] = mixed.RunSystem();
                    ms[b - 1].push_back((fl + se) / o.rows * 1e3);
                    CheckRun(mixed,
                             QStringLiteral("small and large branch tables, repetition %1, "
                                            "branch %2")
                                 .arg(r + 1)
                                 .arg(b),
                             mismatch, b);
                }
            const double small = Median(ms[0]), large = Median(ms[1]);
            std::printf("per row-branch at %d rows in the branch table: %.2f ms; at %d rows: %.2f "
                        "ms; ratio %.2f  [load %s]\n",
                        o.smallBranchRows, small, o.branchRows, large, large / small,
                        qPrintable(Load()));
        }
        if (!o.quick) {
            const FillFigures fill = FillScale(o.fillSmallRows, o.fillRows, o.fillReps);
            fillScale = fill.scale;
            std::printf("queue filling, one branch, forced writes off: %.3f ms per changed row at "
                        "%d rows, %.3f ms at %d rows (medians of %d large runs, each between small "
                        "ones); ratio %.2f; the server read %.2f and %.2f pages per "
                        "changed row  [load %s]\n",
                        fill.smallMs, o.fillSmallRows, fill.largeMs, o.fillRows, o.fillReps,
                        fill.scale, fill.smallReads, fill.largeReads, qPrintable(Load()));
        }
        if (!mismatch.isEmpty())
            std::printf("content check FAILED: %s\n", qPrintable(mismatch));
        else
            std::printf("content check: after every repetition the queue was empty and every "
                        "branch held the headquarters' rows\n");
        std::printf("summary: rowbranch_per_s=%.1f floor_rowbranch_per_s=%.1f", two.perS,
                    two.floorPerS);
        if (!o.quick)
            std::printf(" wan_entry_ms=%.1f wan_rtt_ms=%.1f fill_scale=%.2f", wanEntryMs, rtt,
                        fillScale);
        std::printf(" fill_table_scale=%.2f requests_per_rowbranch=%.1f "
                    "floor_requests_per_rowbranch=%.1f page_writes_per_rowbranch=%.1f "
                    "floor_page_writes_per_rowbranch=%.1f",
                    table.scale, road.trips.Total(), floorCounts.trips.Total(), road.writes.Total(),
                    floorCounts.writes.Total());
        if (!o.quick)
            std::printf(" disk_share=%.2f", diskShare);
        std::printf("\n");
        return mismatch.isEmpty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "replication_bench: %s\n", e.what());
        return 1;
    }
}
