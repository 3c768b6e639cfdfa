// Faults of the headquarters' own databases (sync, corporate) in the middle of a step, in one
// long-lived process: the step never blocks; it ends with an error naming the database, or goes
// on over a new attachment; no branch and no entry is blamed; and the next click delivers
// everything.
#include "EngineFixture.h"
#include "uDMVEXACorp.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {
enum class TFalha { Encerrada, Derrubada }; // attachments deleted; database shut down

const char* Nome(TFalha f) {
    return f == TFalha::Encerrada ? "attachments deleted" : "database shut down";
}

// Where a fault strikes: the first statement (or the given occurrence) of the sync or the
// corporate connection whose text holds all of the pieces.
struct Ponto {
    const char* Descricao;
    bool Sync;
    QStringList Pecas;
    int Vez = 1;
};

constexpr qint64 LimiteMs = 20000; // a step that meets a fault ends well within this
} // namespace

class HeadquartersFaultsTest : public EngineTest {
protected:
    HeadquartersFaultsTest() {
        corp.RunScript(QStringLiteral(
            "delete from CADFILIAL where A1_ID in (3, 999);\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bia');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (10, 1, 'Casa');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (11, 2, 'Loja');\n"));
        CriarModulos();
    }
    ~HeadquartersFaultsTest() override {
        try {
            Soltar();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }

    const TestDatabase& Banco(const Ponto& p) const { return p.Sync ? sync : corp; }
    TSQLConnection& Conexao(const Ponto& p) const {
        return p.Sync ? DMMatriz->sqlVEXASync : DMVEXACorp->SQLVEXACorp;
    }

    // Arms the fault: it strikes once, when the point is reached.
    void Armar(const Ponto& p, TFalha falha) {
        const TestDatabase& db = Banco(p);
        auto vez = std::make_shared<int>(0);
        disparou_ = std::make_shared<bool>(false);
        Conexao(p).BeforeExecute = [&db, p, falha, vez, disparou = disparou_](const QString& sql) {
            for (const QString& peca : p.Pecas)
                if (!sql.contains(peca, Qt::CaseInsensitive))
                    return;
            if (++*vez != p.Vez)
                return;
            *disparou = true;
            if (falha == TFalha::Encerrada)
                db.KillAttachments();
            else
                db.ShutDown();
        };
        armado_ = &p;
        falha_ = falha;
    }
    // Disarms the fault and brings a database that was shut down back.
    void Soltar() {
        if (!armado_)
            return;
        Conexao(*armado_).BeforeExecute = {};
        const TestDatabase& db = Banco(*armado_);
        armado_ = nullptr;
        if (falha_ == TFalha::Derrubada && *disparou_)
            db.BringOnline();
    }

    // Runs a step with the fault armed; returns its error message (empty when it went on).
    QString Executar(const Ponto& p, TFalha falha, const std::function<void()>& passo) {
        Armar(p, falha);
        const auto [erro, ms] = Medir(passo);
        EXPECT_LT(ms, LimiteMs);
        EXPECT_TRUE(*disparou_) << "the step never reached the point";
        Soltar();
        // Down, the database fails the step; its message names the database.
        if (falha == TFalha::Derrubada)
            EXPECT_FALSE(erro.isEmpty());
        if (!erro.isEmpty())
            EXPECT_TRUE(
                erro.startsWith(p.Sync ? QStringLiteral("Erro no banco de dados de sincronização: ")
                                       : QStringLiteral("Erro no banco de dados corporativo: ")))
                << erro.toStdString();
        return erro;
    }

    // A change of both rows, so that each step has work to do.
    void Alterar() {
        corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = CLINOME || '+';"));
    }

private:
    const Ponto* armado_ = nullptr;
    TFalha falha_ = TFalha::Encerrada;
    std::shared_ptr<bool> disparou_;
};

TEST_F(HeadquartersFaultsTest, SendEndsOrGoesOnAndTheNextSendDeliversEverything) {
    const Ponto pontos[] = {
        {"the branch's link data", false, {QStringLiteral("from CadFilial where A1_ID")}},
        {"the row", false, {QStringLiteral("From CLIENTE Where")}},
        {"the child rows", false, {QStringLiteral("From CLIENTE_CONTATO Where")}},
        {"between branches (the link data)",
         false,
         {QStringLiteral("from CadFilial where A1_ID")},
         2},
        {"the excluded columns", true, {QStringLiteral("from EXCEPTIONFIELD")}},
        {"the child tables", true, {QStringLiteral("from DICIONARIO_TABELAS_FILHAS")}},
        {"the delete of a delivered entry", true, {QStringLiteral("delete from LOGERROS")}},
        {"between branches (the entries)", true, {QStringLiteral("from ENVIO A Left join")}, 2},
    };
    for (const Ponto& ponto : pontos)
        for (TFalha falha : {TFalha::Encerrada, TFalha::Derrubada}) {
            SCOPED_TRACE(std::string(ponto.Descricao) + ", " + Nome(falha));
            Alterar();
            SelecionarDados();
            Executar(ponto, falha, [] { EnviarDados(); });
            NinguemCulpado();
            EnviarDados(); // the next click, in the same process
            NinguemCulpado();
            TudoEntregue();
        }
}

TEST_F(HeadquartersFaultsTest, FillEndsOrGoesOnAndTheNextFillQueuesEverything) {
    const Ponto pontos[] = {
        {"the changed rows", false, {QStringLiteral("VREG From CLIENTE")}},
        {"the reset of VREG", false, {QStringLiteral("update"), QStringLiteral("CLIENTE")}},
        {"the lookup of the entry", true, {QStringLiteral("from envio  a")}},
        {"the new entry", true, {QStringLiteral("insert"), QStringLiteral("ENVIO")}, 2},
    };
    for (const Ponto& ponto : pontos)
        for (TFalha falha : {TFalha::Encerrada, TFalha::Derrubada}) {
            SCOPED_TRACE(std::string(ponto.Descricao) + ", " + Nome(falha));
            Alterar();
            Executar(ponto, falha, [] { SelecionarDados(); });
            SelecionarDados(); // the next click
            EXPECT_EQ(Count(corp, "select count(*) from CLIENTE where VREG <> 0"), 0);
            EXPECT_EQ(Count(sync, "select count(*) from (select FILCOD, ENVTABELA, ENVVLCHAVE "
                                  "from ENVIO group by 1, 2, 3 having count(*) > 1)"),
                      0);
            EnviarDados();
            NinguemCulpado();
            TudoEntregue();
        }
}

// The monitor's resend and connection test: a fault of a headquarters database is named as such
// (not as the branch's), and the next try works.
TEST_F(HeadquartersFaultsTest, ResendAndConnectionTestNameTheDatabaseAndTheNextTryWorks) {
    const Ponto pontos[] = {
        {"the branch's link data", false, {QStringLiteral("from CadFilial where A1_ID")}},
        {"the row", false, {QStringLiteral("From CLIENTE Where")}},
        {"the blocked entry", true, {QStringLiteral("from ENVIO A Left join")}},
    };
    auto bloqueadas = [&] {
        return Count(sync, "select count(*) from ENVIO where FILCOD = 1 and ENVBLOQ = 'S'");
    };
    for (const Ponto& ponto : pontos)
        for (TFalha falha : {TFalha::Encerrada, TFalha::Derrubada}) {
            SCOPED_TRACE(std::string(ponto.Descricao) + ", " + Nome(falha));
            Alterar();
            SelecionarDados();
            sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S' where FILCOD = 1;"));
            const QString erro = Executar(ponto, falha, [] { EnviarPrimeiroBloqueado(1); });
            EXPECT_EQ(bloqueadas(), erro.isEmpty() ? 1 : 2);
            EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty()); // the next try
            EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty());
            EXPECT_EQ(bloqueadas(), 0);
            EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);

            if (&ponto != &pontos[0])
                continue; // the connection test reads the branch's link data only
            Executar(ponto, falha, [] { TestarConexao(QStringLiteral("oi"), 2); });
            EXPECT_EQ(TestarConexao(QStringLiteral("oi"), 2), QStringLiteral("oi"));
        }
}

// The sync database fails while the branch applies a record (attachments deleted, or the
// database shut down), in the engine's send and in the monitor's resend: nobody is blamed, and
// the next click of the same program delivers at once, also when the branch's lease could not
// be released (the database was down) and has not expired yet.
TEST_F(HeadquartersFaultsTest, SyncFaultWhileTheBranchAppliesBlamesNobodyAndTheNextClickDelivers) {
    auto bloqueadas = [&] {
        return Count(sync, "select count(*) from ENVIO where FILCOD = 1 and ENVBLOQ = 'S'");
    };
    for (const bool monitor : {false, true})
        for (TFalha falha : {TFalha::Encerrada, TFalha::Derrubada}) {
            SCOPED_TRACE(std::string(monitor ? "resend, " : "send, ") + Nome(falha));
            Alterar();
            SelecionarDados();
            if (monitor)
                sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S' where FILCOD = 1;"));
            bool feito = false;
            const TAposAplicar derrubar = [&](int) {
                if (std::exchange(feito, true))
                    return;
                if (falha == TFalha::Encerrada)
                    sync.KillAttachments();
                else
                    sync.ShutDown();
            };
            QString erro, aviso;
            try {
                if (monitor)
                    aviso = EnviarPrimeiroBloqueado(1, {}, derrubar);
                else
                    EnviarDados({}, derrubar);
            } catch (const std::exception& e) {
                erro = ExceptionMessage(e);
            }
            if (falha == TFalha::Derrubada && feito)
                sync.BringOnline();
            EXPECT_TRUE(feito);
            EXPECT_TRUE(aviso.isEmpty()) << aviso.toStdString();
            const int concessoes = Count(sync, "select count(*) from CONCESSAO_FILIAL");
            if (falha == TFalha::Derrubada) {
                EXPECT_TRUE(
                    erro.startsWith(QStringLiteral("Erro no banco de dados de sincronização: ")))
                    << erro.toStdString();
                EXPECT_EQ(concessoes, 1); // left to expire
            } else {
                EXPECT_TRUE(erro.isEmpty()) << erro.toStdString();
                EXPECT_EQ(concessoes, 0);
            }
            if (monitor) {
                // Delivered over a new attachment; with the database down the entry stays.
                EXPECT_EQ(bloqueadas(), falha == TFalha::Encerrada ? 1 : 2);
                EnviarPrimeiroBloqueado(1);
                EnviarPrimeiroBloqueado(1);
                EXPECT_EQ(bloqueadas(), 0);
            }
            EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
            EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS"), 0);
            EnviarDados(); // the next click
            NinguemCulpado();
            TudoEntregue();
            EXPECT_EQ(Count(sync, "select count(*) from CONCESSAO_FILIAL"), 0);
        }
}

// A headquarters fault inside the writers of a branch's or an entry's error: named, and nothing
// is recorded against the branch or the entry.
struct FalhaNoGravador {
    const char* Nome;
    bool DaFilial; // the branch cannot be reached (else the entry's row is gone)
    TFalha Falha;
};

void PrintTo(const FalhaNoGravador& caso, std::ostream* os) {
    *os << caso.Nome;
}

class HeadquartersWriterFaultsTest : public HeadquartersFaultsTest,
                                     public ::testing::WithParamInterface<FalhaNoGravador> {};

TEST_P(HeadquartersWriterFaultsTest, IsNamedAndBlamesNobody) {
    const FalhaNoGravador& caso = GetParam();
    static const Ponto conexao{
        "the branch's error", true, {QStringLiteral("insert"), QStringLiteral("CONEXAOERROS")}};
    static const Ponto envio{
        "the entry's error", true, {QStringLiteral("insert"), QStringLiteral("LOGERROS")}};
    Alterar();
    SelecionarDados();
    if (caso.DaFilial)
        corp.RunScript(QStringLiteral("update CADFILIAL set A1_LINKPORT = %1 where A1_ID = 2;")
                           .arg(BranchServerProcess::FreePort()));
    else
        corp.RunScript(QStringLiteral("delete from CLIENTE_CONTATO where CLICOD = 1;\n"
                                      "delete from CLIENTE where CLICOD = 1;"));
    const QString erro =
        Executar(caso.DaFilial ? conexao : envio, caso.Falha, [] { EnviarDados(); });
    if (!erro.isEmpty()) {
        EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS"), 0);
        EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
        EXPECT_EQ(Count(corp, "select count(*) from CADFILIAL where A1_ERROS <> 0"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gravadores, HeadquartersWriterFaultsTest,
    ::testing::Values(FalhaNoGravador{"BranchErrorAttachmentsDeleted", true, TFalha::Encerrada},
                      FalhaNoGravador{"BranchErrorDatabaseDown", true, TFalha::Derrubada},
                      FalhaNoGravador{"EntryErrorAttachmentsDeleted", false, TFalha::Encerrada},
                      FalhaNoGravador{"EntryErrorDatabaseDown", false, TFalha::Derrubada}),
    [](const ::testing::TestParamInfo<FalhaNoGravador>& info) { return info.param.Nome; });
