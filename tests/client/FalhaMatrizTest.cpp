// Whose fault a failure is: a connection's role travels with its errors through any number of
// catch blocks that wrap them in messages of their own, so that a failure of a headquarters
// database is named and blamed on nobody wherever it is caught; the branch's link and lease
// failures are told from the entry's.
#include "FbTest.h"
#include "db/SQLConnection.h"
#include "remote/DSClient.h"
#include "uFalhaMatriz.h"

#include <gtest/gtest.h>

namespace {
// What f raised, after two catch blocks each put it behind a message of their own, as the steps
// and the remote client do.
std::exception_ptr Envolvida(const std::function<void()>& f) {
    try {
        try {
            try {
                f();
            } catch (const std::exception& e) {
                throw Exception(QStringLiteral("Erro ao conectar na filial: ") +
                                ExceptionMessage(e));
            }
        } catch (const std::exception& e) {
            throw Exception(ExceptionMessage(e));
        }
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "nothing was raised";
    return nullptr;
}

struct Caso {
    const char* Descricao;
    TOrigemFalha Origem;      // of the connection that fails
    bool Inalcancavel;        // a database that cannot be reached, or a statement that fails
    TCulpa Culpa;             // who answers for it
    const char* Prefixo = ""; // of the named failure, when nobody's
};
void PrintTo(const Caso& caso, std::ostream* os) {
    *os << caso.Descricao;
}
} // namespace

class FalhaMatrizTest : public ::testing::TestWithParam<Caso> {
protected:
    TestDatabase db;
};

TEST_P(FalhaMatrizTest, AConnectionsFailureKeepsItsKindThroughTheCatchBlocks) {
    const Caso& caso = GetParam();
    TSQLConnection conexao;
    db.Configure(conexao);
    DefinirOrigem(conexao, caso.Origem);
    if (caso.Inalcancavel)
        conexao.Params.SetValue(QStringLiteral("Database"),
                                db.Server().Host + QStringLiteral(":/nao/existe/banco.fdb"));
    QString original;
    const std::exception_ptr falha = Envolvida([&] {
        try {
            if (caso.Inalcancavel)
                conexao.Open();
            else
                conexao.Execute(QStringLiteral("select * from TABELA_QUE_NAO_EXISTE"));
        } catch (const EDatabaseError& e) {
            original = e.Message;
            throw;
        }
    });
    ASSERT_FALSE(original.isEmpty());
    try {
        std::rethrow_exception(falha);
    } catch (const std::exception& e) {
        EXPECT_EQ(CulpaDaFalha(e), caso.Culpa);
        try {
            RelancarSeDaMatriz(e);
            EXPECT_NE(caso.Culpa, TCulpa::Ninguem) << "not named";
        } catch (const EFalhaMatriz& nomeada) {
            EXPECT_EQ(caso.Culpa, TCulpa::Ninguem);
            EXPECT_EQ(nomeada.Message, QString::fromUtf8(caso.Prefixo) + original);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FalhaMatrizTest,
    ::testing::Values(
        Caso{"SyncUnreachable", TOrigemFalha::Sincronizacao, true, TCulpa::Ninguem,
             "Erro no banco de dados de sincronização: "},
        Caso{"CorporateUnreachable", TOrigemFalha::Corporativo, true, TCulpa::Ninguem,
             "Erro no banco de dados corporativo: "},
        Caso{"SyncStatementFailed", TOrigemFalha::Sincronizacao, false, TCulpa::Entrada},
        Caso{"UnmarkedConnectionUnreachable", TOrigemFalha::Nenhuma, true, TCulpa::Entrada}),
    [](const ::testing::TestParamInfo<Caso>& info) { return info.param.Descricao; });

// The remote client's failures: a link that broke (or a session the branch ended) is the
// branch's, a refused lease the lease's, anything else the entry's, however wrapped.
TEST(FalhaDaFilialTest, TheLinkTheLeaseAndTheRestAreToldApart) {
    const struct {
        std::function<void()> Falhar;
        TCulpa Culpa;
    } casos[] = {
        {[] { throw EDSConexaoFalhou(QStringLiteral("A conexão com o servidor foi fechada")); },
         TCulpa::Filial},
        {[] { throw EDSConcessaoPerdida(QStringLiteral("Concessão perdida")); }, TCulpa::Concessao},
        {[] { throw Exception(QStringLiteral("Campo inexistente na filial")); }, TCulpa::Entrada},
    };
    for (const auto& caso : casos) {
        try {
            std::rethrow_exception(Envolvida(caso.Falhar));
        } catch (const std::exception& e) {
            EXPECT_EQ(CulpaDaFalha(e), caso.Culpa) << e.what();
            EXPECT_NO_THROW(RelancarSeDaMatriz(e)) << e.what();
        }
    }
}
