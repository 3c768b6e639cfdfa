#pragma once
// A branch database with one operator and a client session of a real branch server process,
// shared by the tests that drive Tessly and Dunmar over TCP.
#include "BranchServer.h"
#include "Criptograph.h"
#include "FbTest.h"
#include "core/Exception.h"
#include "remote/DSClient.h"
#include "uDMContainer.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace branchtest {

// Runs session(t) for t = 0 .. count-1, each on a thread of its own, all at once; whatever one
// raises fails the test.
inline void RunSessionsAtOnce(int count, const std::function<void(int)>& session) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            try {
                session(t);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "session " << t << ": " << e.what();
            }
        });
    for (auto& t : threads)
        t.join();
}

inline const QString Echo = QStringLiteral("TESTE DE CONEXÃO OK!");

// A branch database with one operator (OPER / "segredo", stored enciphered).
struct Branch {
    TestDatabase db{{QStringLiteral("branch.sql")}};
    std::unique_ptr<TSQLConnection> sql = db.Connect();

    Branch() {
        sql->Execute(
            QStringLiteral("insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'OPER', ?)"),
            TParams{{QString(), TCriptograph::Encrypt(QStringLiteral("segredo"), 4802)}});
    }
    TSQLResult Query(const QString& text) { return sql->Execute(text); }
};

// A branch server in the test's own process, so that a test can hold or cut short an apply
// through a seam: its program folder holds a Dunmar.INI for the branch on a free port.
class InProcessServer {
public:
    explicit InProcessServer(const Branch& b) : port_(BranchServerProcess::FreePort()) {
        dir_.WriteFile(QStringLiteral("Dunmar.INI"), BranchServerProcess::IniText(b.db, port_));
        container_ = std::make_unique<TDMContainer>();
    }
    int Port() const { return port_; }
    const QString& StartError() const { return container_->StartError; }
    TDMContainer& Container() { return *container_; }

private:
    ScopedProgramDir dir_;
    int port_;
    std::unique_ptr<TDMContainer> container_;
};

class Session {
public:
    Session(int port, const QString& login = QStringLiteral("OPER"),
            const QString& password = QStringLiteral("segredo"),
            const QString& concessao = QString()) {
        c.Params.SetValue(QStringLiteral("HostName"), QStringLiteral("localhost"));
        c.Params.SetValue(QStringLiteral("port"), QString::number(port));
        c.Params.SetValue(QStringLiteral("DSLogin"), login);
        c.Params.SetValue(QStringLiteral("DSPassword"), password);
        c.Params.SetValue(QStringLiteral("Concessao"), concessao);
        c.Open();
    }
    // A session of a sender holding the lease numbered concessao.
    static std::unique_ptr<Session> Leased(int port, qint64 concessao) {
        return std::make_unique<Session>(port, QStringLiteral("OPER"), QStringLiteral("segredo"),
                                         QString::number(concessao));
    }
    QString Call(const QString& method, const QStringList& args = {}) {
        TDSCommand cmd(c);
        cmd.Text = QStringLiteral("TTabelaGenerica.") + method;
        for (int i = 0; i < args.size(); ++i)
            cmd.Parameters[i].SetString(args[i]);
        cmd.ExecuteUpdate();
        return cmd.Parameters.Count() > args.size() ? cmd.Parameters[int(args.size())].AsString()
                                                    : QString();
    }
    void Target(const QString& table, const QString& key, const QString& generator) {
        Call(QStringLiteral("setTableName"), {table});
        Call(QStringLiteral("setKeyField"), {key});
        Call(QStringLiteral("setGeneratorName"), {generator});
    }
    void Sincronizar(const TJSONValue& record) {
        TDSCommand cmd(c);
        cmd.Text = QStringLiteral("TTabelaGenerica.Sincronizar");
        cmd.Parameters[0].SetJSONValue(record);
        cmd.ExecuteUpdate();
    }
    QString SincronizarError(const TJSONValue& record) {
        try {
            Sincronizar(record);
        } catch (const Exception& e) {
            return e.Message;
        }
        return QStringLiteral("<no error>");
    }
    TDSRemoteConnection c;
};

inline TJSONValue Cliente(int cod, const char* nome, TJSONValue contatos = nullptr) {
    TJSONValue r = TJSONValue::object();
    r["CLICOD"] = std::to_string(cod);
    r["CLINOME"] = nome;
    if (!contatos.is_null())
        r["CLIENTE_CONTATO"] = {{"FK_FIELDNAME", "CLICOD"},
                                {"PK_FIELDNAME", "CCOCOD"},
                                {"GENERATOR", "GEN_CLIENTE_CONTATO"},
                                {"DATA", contatos}};
    return r;
}

inline TJSONValue Contato(int cod, int cliente, const char* nome) {
    return TJSONValue{
        {"CCOCOD", std::to_string(cod)}, {"CLICOD", std::to_string(cliente)}, {"CCONOME", nome}};
}

// Every row of CLIENTE and CLIENTE_CONTATO, one line a row.
inline QString Snapshot(Branch& b) {
    QString s;
    for (const QString& table : {QStringLiteral("CLIENTE order by CLICOD"),
                                 QStringLiteral("CLIENTE_CONTATO order by CCOCOD")})
        for (const TRow& row : b.Query(QStringLiteral("select * from ") + table).Rows) {
            for (const Variant& v : row)
                s += (v.IsNull() ? QStringLiteral("<null>") : v.ToString()) + '|';
            s += '\n';
        }
    return s;
}

inline qint64 Generator(Branch& b, const char* name) {
    return b
        .Query(QStringLiteral("select gen_id(%1, 0) from rdb$database").arg(QLatin1String(name)))
        .Rows[0][0]
        .ToInt64();
}

} // namespace branchtest
