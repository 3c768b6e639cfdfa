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
    return f == TFalha::Encerrada ? "AttachmentsDeleted" : "DatabaseShutDown";
}

void PrintTo(TFalha f, std::ostream* os) {
    *os << Nome(f);
}

// Where a fault strikes: the first statement (or the given occurrence) of the sync or the
// corporate connection whose text holds all of the pieces. Its name names the test case.
struct Ponto {
    const char* Nome;
    bool Sync;
    QStringList Pecas;
    int Vez = 1;
};

void PrintTo(const Ponto& p, std::ostream* os) {
    *os << p.Nome;
}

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
        if (falha == TFalha::Derrubada) {
            EXPECT_FALSE(erro.isEmpty());
        }
        if (!erro.isEmpty()) {
            EXPECT_TRUE(
                erro.startsWith(p.Sync ? QStringLiteral("Erro no banco de dados de sincronização: ")
                                       : QStringLiteral("Erro no banco de dados corporativo: ")))
                << erro.toStdString();
        }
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

// One point of a step, struck by one kind of fault: every pair is a test case of its own, so
// the cases run side by side and a failure names its point.
class HeadquartersFaultPointTest : public HeadquartersFaultsTest,
                                   public ::testing::WithParamInterface<std::tuple<Ponto, TFalha>> {
public:
    static std::string CaseName(const ::testing::TestParamInfo<ParamType>& info) {
        return std::string(std::get<0>(info.param).Nome) + "_" + Nome(std::get<1>(info.param));
    }

protected:
    const Ponto& P() const { return std::get<0>(GetParam()); }
    TFalha F() const { return std::get<1>(GetParam()); }
};

class SendFaultTest : public HeadquartersFaultPointTest {};

TEST_P(SendFaultTest, SendEndsOrGoesOnAndTheNextSendDeliversEverything) {
    Alterar();
    SelecionarDados();
    Executar(P(), F(), [] { EnviarDados(); });
    NinguemCulpado();
    EnviarDados(); // the next click, in the same process
    NinguemCulpado();
    TudoEntregue();
}

INSTANTIATE_TEST_SUITE_P(
    HeadquartersFaults, SendFaultTest,
    ::testing::Combine(
        ::testing::Values(
            Ponto{"LinkData", false, {QStringLiteral("from CadFilial where A1_ID")}},
            Ponto{"Row", false, {QStringLiteral("From CLIENTE Where")}},
            Ponto{"ChildRows", false, {QStringLiteral("From CLIENTE_CONTATO Where")}},
            Ponto{"LinkDataOfTheNextBranch",
                  false,
                  {QStringLiteral("from CadFilial where A1_ID")},
                  2},
            Ponto{"ExcludedColumns", true, {QStringLiteral("from EXCEPTIONFIELD")}},
            Ponto{"ChildTables", true, {QStringLiteral("from DICIONARIO_TABELAS_FILHAS")}},
            Ponto{"DeleteOfADeliveredEntry", true, {QStringLiteral("delete from LOGERROS")}},
            Ponto{"EntriesOfTheNextBranch", true, {QStringLiteral("from ENVIO A Left join")}, 2}),
        ::testing::Values(TFalha::Encerrada, TFalha::Derrubada)),
    HeadquartersFaultPointTest::CaseName);

class FillFaultTest : public HeadquartersFaultPointTest {};

TEST_P(FillFaultTest, FillEndsOrGoesOnAndTheNextFillQueuesEverything) {
    Alterar();
    Executar(P(), F(), [] { SelecionarDados(); });
    SelecionarDados(); // the next click
    EXPECT_EQ(Count(corp, "select count(*) from CLIENTE where VREG <> 0"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from (select FILCOD, ENVTABELA, ENVVLCHAVE from ENVIO "
                          "group by 1, 2, 3 having count(*) > 1)"),
              0);
    EnviarDados();
    NinguemCulpado();
    TudoEntregue();
}

INSTANTIATE_TEST_SUITE_P(
    HeadquartersFaults, FillFaultTest,
    ::testing::Combine(
        ::testing::Values(
            Ponto{"ChangedRows", false, {QStringLiteral("VREG From CLIENTE")}},
            Ponto{"ResetOfVreg", false, {QStringLiteral("update"), QStringLiteral("CLIENTE")}},
            Ponto{"LookupOfTheEntry", true, {QStringLiteral("from envio  a")}},
            Ponto{"NewEntry", true, {QStringLiteral("insert"), QStringLiteral("ENVIO")}, 2}),
        ::testing::Values(TFalha::Encerrada, TFalha::Derrubada)),
    HeadquartersFaultPointTest::CaseName);

// The monitor's resend and connection test: a fault of a headquarters database is named as such
// (not as the branch's), and the next try works.
class ResendFaultTest : public HeadquartersFaultPointTest {};

TEST_P(ResendFaultTest, ResendAndConnectionTestNameTheDatabaseAndTheNextTryWorks) {
    auto bloqueadas = [&] {
        return Count(sync, "select count(*) from ENVIO where FILCOD = 1 and ENVBLOQ = 'S'");
    };
    Alterar();
    SelecionarDados();
    sync.RunScript(QStringLiteral("update ENVIO set ENVBLOQ = 'S' where FILCOD = 1;"));
    const QString erro = Executar(P(), F(), [] { EnviarPrimeiroBloqueado(1); });
    EXPECT_EQ(bloqueadas(), erro.isEmpty() ? 1 : 2);
    EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty()); // the next try
    EXPECT_TRUE(EnviarPrimeiroBloqueado(1).isEmpty());
    EXPECT_EQ(bloqueadas(), 0);
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);

    if (QLatin1String(P().Nome) != QLatin1String("LinkData"))
        return; // the connection test reads the branch's link data only
    Executar(P(), F(), [] { TestarConexao(QStringLiteral("oi"), 2); });
    EXPECT_EQ(TestarConexao(QStringLiteral("oi"), 2), QStringLiteral("oi"));
}

INSTANTIATE_TEST_SUITE_P(
    HeadquartersFaults, ResendFaultTest,
    ::testing::Combine(
        ::testing::Values(Ponto{"LinkData", false, {QStringLiteral("from CadFilial where A1_ID")}},
                          Ponto{"Row", false, {QStringLiteral("From CLIENTE Where")}},
                          Ponto{"BlockedEntry", true, {QStringLiteral("from ENVIO A Left join")}}),
        ::testing::Values(TFalha::Encerrada, TFalha::Derrubada)),
    HeadquartersFaultPointTest::CaseName);

// A fault of the sync database while an error writer records a failure (an entry whose row is
// gone, a branch that cannot be reached): the step ends naming the sync database, no error row
// is half-written, and the next send records the failure and delivers the rest.
class ErrorWriterFaultTest : public HeadquartersFaultPointTest {};

TEST_P(ErrorWriterFaultTest, StepEndsNamingTheSyncDatabaseAndTheNextSendRecordsTheFailure) {
    const bool envio = QLatin1String(P().Nome) == QLatin1String("SendErrorRow");
    Alterar();
    SelecionarDados();
    if (envio)
        sync.RunScript(QStringLiteral( // an entry whose row is gone
            "insert into ENVIO values (900, 1, 'CLIENTE', '99', 'N', 'N', null, null);"));
    else
        corp.Connect()->Execute(QStringLiteral("update CADFILIAL set A1_LINKPORT = ? where "
                                               "A1_ID = 2"),
                                TParams{{QString(), BranchServerProcess::FreePort()}});
    const QString erro = Executar(P(), F(), [] { EnviarDados(); });
    EXPECT_FALSE(erro.isEmpty()) << "the step went on without recording the failure";
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS"), 0);

    EnviarDados(); // the next click records the failure
    EXPECT_EQ(Count(sync, "select count(*) from LOGERROS where ENVCOD = 900"), envio ? 1 : 0);
    EXPECT_EQ(Count(sync, "select count(*) from CONEXAOERROS where FILCOD = 2"), envio ? 0 : 1);
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 2"), envio ? 0 : 1);
    EXPECT_EQ(Count(sync, "select count(*) from ENVIO where ENVCOD <> 900 and FILCOD = 1"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    HeadquartersFaults, ErrorWriterFaultTest,
    ::testing::Combine(
        ::testing::Values(
            Ponto{"SendErrorRow", true, {QStringLiteral("insert"), QStringLiteral("LOGERROS")}},
            Ponto{"ConnectionErrorRow",
                  true,
                  {QStringLiteral("insert"), QStringLiteral("CONEXAOERROS")}}),
        ::testing::Values(TFalha::Encerrada, TFalha::Derrubada)),
    HeadquartersFaultPointTest::CaseName);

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
            const TAntesAplicar derrubar = [&](int) {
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
