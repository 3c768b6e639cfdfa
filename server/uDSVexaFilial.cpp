#include "uDSVexaFilial.h"
#include "uConexao.h"

#include <QMutex>
#include <algorithm>
#include <memory>
#include <vector>

TDSVexaFilial* DSVexaFilial = nullptr;

TDSVexaFilial& DSVexaFilialInstance() {
    static QMutex creation;
    QMutexLocker lock(&creation);
    if (!DSVexaFilial)
        DSVexaFilial = new TDSVexaFilial; // lives until the process ends
    return *DSVexaFilial;
}

namespace {
// Spare modules kept for later applies when no apply uses them; more are freed when returned.
constexpr std::size_t SparesKept = 4;

// Modules not leased at the moment, and the spares made for concurrent applies.
struct ModulePool {
    QMutex lock;
    std::vector<TDSVexaFilial*> free;
    std::vector<std::unique_ptr<TDSVexaFilial>> spares;
    bool processModuleAdded = false;
};

ModulePool& Pool() {
    static ModulePool pool; // lives until the process ends, as the process module does
    return pool;
}

// Drops the rows a module read and wrote, so that a large record does not stay in memory
// until the module's next apply.
void Release(TDSVexaFilial& module) {
    try {
        module.cdsTabela.Close();
        module.cdsTabelaFilha.Close();
    } catch (const std::exception&) {
        // closing runs no handler of the module: nothing to report
    }
}
} // namespace

TDSVexaFilialLease::TDSVexaFilialLease() {
    TDSVexaFilial& processModule = DSVexaFilialInstance();
    ModulePool& pool = Pool();
    QMutexLocker lock(&pool.lock);
    if (!pool.processModuleAdded) {
        pool.free.push_back(&processModule);
        pool.processModuleAdded = true;
    }
    if (pool.free.empty()) {
        pool.spares.push_back(std::make_unique<TDSVexaFilial>());
        pool.free.push_back(pool.spares.back().get());
    }
    module_ = pool.free.back();
    pool.free.pop_back();
}

TDSVexaFilialLease::~TDSVexaFilialLease() {
    Release(*module_);
    std::unique_ptr<TDSVexaFilial> surplus; // freed outside the lock
    ModulePool& pool = Pool();
    QMutexLocker lock(&pool.lock);
    const auto freeSpares = std::count_if(pool.free.begin(), pool.free.end(),
                                          [](const TDSVexaFilial* m) { return m != DSVexaFilial; });
    if (module_ != DSVexaFilial && std::size_t(freeSpares) >= SparesKept) {
        auto it = std::find_if(pool.spares.begin(), pool.spares.end(),
                               [this](const auto& m) { return m.get() == module_; });
        surplus = std::move(*it);
        pool.spares.erase(it);
        return;
    }
    pool.free.push_back(module_);
}

TDSVexaFilial::TDSVexaFilial() : dspTabela(&sqlTabela), dspTabelaFilha(&sqlTabelaFilha) {
    sqlTabela.Name = QStringLiteral("sqlTabela");
    sqlTabela.BeforeOpen = [this](TDataSet& ds) { sqlTabelaBeforeOpen(ds); };
    dspTabela.Name = QStringLiteral("dspTabela");
    dspTabela.Options = poAllowCommandText | poUseQuoteChar;
    dspTabela.UpdateMode = TUpdateMode::upWhereKeyOnly;
    dspTabela.OnUpdateError = [this](const EUpdateError& e) { dspTabelaUpdateError(e); };
    cdsTabela.Name = QStringLiteral("cdsTabela");
    cdsTabela.SetProvider(&dspTabela);

    sqlTabelaFilha.Name = QStringLiteral("sqlTabelaFilha");
    dspTabelaFilha.Name = QStringLiteral("dspTabelaFilha");
    dspTabelaFilha.Options = poAllowCommandText | poUseQuoteChar;
    dspTabelaFilha.OnUpdateError = [this](const EUpdateError& e) { dspTabelaFilhaUpdateError(e); };
    cdsTabelaFilha.Name = QStringLiteral("cdsTabelaFilha");
    cdsTabelaFilha.SetProvider(&dspTabelaFilha);
}

void TDSVexaFilial::sqlTabelaBeforeOpen(TDataSet&) {
    TSQLConnection* connection = ConexaoInstance().GetConnection();
    sqlTabela.SQLConnection = connection;
    sqlTabelaFilha.SQLConnection = connection;
}

void TDSVexaFilial::dspTabelaUpdateError(const EUpdateError& E) {
    throw Exception(E.Message);
}

void TDSVexaFilial::dspTabelaFilhaUpdateError(const EUpdateError& E) {
    throw Exception(QStringLiteral("Er01: ") + E.Message);
}
