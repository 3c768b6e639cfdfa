#include "BranchServer.h"
#include "ClientFixture.h"
#include "Criptograph.h"
#include "uDMVEXACorp.h"
#include "uFuncoes.h"
#include "uProxy.h"

namespace {
const QString Echo = QStringLiteral("TESTE DE CONEXÃO OK!");

// A password whose enciphered text holds a NUL and a unit from 0x80 to 0x9F, the units a
// code-page conversion or a C string would damage.
QString AwkwardPassword() {
    for (int i = 0;; ++i) {
        const QString plain = QStringLiteral("senha%1").arg(i);
        const QString cipher = TCriptograph::Encrypt(plain, 4802);
        const bool nul = cipher.contains(QChar(0));
        const bool c1 = std::any_of(cipher.begin(), cipher.end(), [](QChar c) {
            return c.unicode() >= 0x80 && c.unicode() <= 0x9F;
        });
        if (nul && c1)
            return plain;
    }
}
} // namespace

// Headquarters databases plus a branch database served by a real branch server.
class BranchTest : public HeadquartersTest {
protected:
    BranchTest() {
        const QString cipher = TCriptograph::Encrypt(AwkwardPassword(), 4802);
        branch.Connect()->Execute(
            "insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'MATRIZ', :S)",
            {{"S", cipher}});
        auto c = corp.Connect();
        // Branch 1 is connectable although switched off with many errors; 2 is on the
        // sending list; 3 has a wrong password; 4 has nothing listening at its port.
        const QString insert = QStringLiteral(
            "insert into CADFILIAL (A1_ID, A1_LINKURL, A1_LINKPORT, A1_LINKUSER, A1_LINKPASS, "
            "A1_SYNC_HABILITADO, A1_ERROS) values (:ID, '127.0.0.1', :PORT, 'MATRIZ', :PASS, :S, "
            ":E)");
        auto add = [&](int id, int port, const QString& pass, const char* sync, int erros) {
            c->Execute(insert,
                       {{"ID", id}, {"PORT", port}, {"PASS", pass}, {"S", sync}, {"E", erros}});
        };
        add(1, server.Port(), cipher, "N", 9);
        add(2, server.Port(), cipher, "S", 3);
        add(3, server.Port(), TCriptograph::Encrypt("errada", 4802), "S", 0);
        add(4, BranchServerProcess::FreePort(), cipher, "S", 0);
    }

    TestDatabase branch{{"branch.sql"}};
    BranchServerProcess server{branch};
};

TEST_F(BranchTest, ConnectionTestAndItsFailures) {
    EXPECT_EQ(TestarConexao(Echo, 1), Echo);
    EXPECT_TRUE(ConectarFilial(2)->Connected());

    struct Case {
        int filCod;
        QString message; // the whole message, or its start when it ends in "..."
    };
    const Case cases[] = {
        {77, "Erro ao conectar na filial: Erro ao localizar a filial 77"},
        {3, QStringLiteral("Erro ao conectar na filial: Usuário ou senha Inválidos!")},
        {4, "Erro ao conectar na filial: ..."},
    };
    for (const Case& k : cases) {
        try {
            TestarConexao(Echo, k.filCod);
            ADD_FAILURE() << "no error for " << k.filCod;
        } catch (const Exception& e) {
            if (k.message.endsWith("..."))
                EXPECT_TRUE(e.Message.startsWith(k.message.chopped(3)) &&
                            e.Message.size() > k.message.size())
                    << e.Message.toStdString();
            else
                EXPECT_EQ(e.Message, k.message);
        }
    }
}

// The engine writes A1_ERROS back through the sending list, matching every column as read.
TEST_F(BranchTest, WhereAllUpdateMatchesTheEncipheredPassword) {
    DMVEXACorp = new TDMVEXACorp;
    TClientDataSet& loop = DMVEXACorp->cdsCadFilialLoop;
    loop.Open();
    ASSERT_TRUE(loop.Locate("A1_ID", 2));
    loop.Edit();
    loop.FieldByName("A1_ERROS").SetAsInteger(1);
    loop.Post();
    EXPECT_EQ(loop.ApplyUpdates(0), 0);
    EXPECT_EQ(corp.Connect()
                  ->Execute("select A1_ERROS from CADFILIAL where A1_ID = 2")
                  .Rows[0][0]
                  .ToInt(),
              1);
}

TEST_F(BranchTest, ResendOfTheOldestBlockedEntry) {
    corp.RunScript("insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) values (1, 'ANA', 12.5);\n"
                   "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (7, 1, 'X');\n"
                   "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (8, 1, 'Y');\n");
    sync.RunScript(
        "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"
        "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', 'CLICOD', "
        "'CCOCOD', 'GEN_CLIENTE_CONTATO');\n"
        // 1 is marked sent, 2 belongs to branch 9 (not registered), 3 is the one to send,
        // 4 is the next blocked one (its row is gone), 5 is not blocked.
        "insert into ENVIO values (1, 2, 'CLIENTE', '1', 'S', 'S', null, null);\n"
        "insert into ENVIO values (2, 9, 'CLIENTE', '1', 'S', 'N', null, null);\n"
        "insert into ENVIO values (3, 2, 'CLIENTE', '1', 'S', 'N', null, null);\n"
        "insert into ENVIO values (4, 2, 'CLIENTE', '2', 'S', 'N', null, null);\n"
        "insert into ENVIO values (5, 2, 'CLIENTE', '1', 'N', 'N', null, null);\n"
        "insert into LOGERROS values (1, current_date, current_time, 'a', 3);\n"
        "insert into LOGERROS values (2, current_date, current_time, 'b', 3);\n"
        "insert into LOGERROS values (3, current_date, current_time, 'c', 4);\n"
        "insert into LOGERROS values (4, current_date, current_time, 'd', 2);\n");
    auto s = sync.Connect();
    auto queue = [&] {
        QString text;
        for (const TRow& r :
             s->Execute("select e.ENVCOD, (select count(*) from LOGERROS l where l.ENVCOD = "
                        "e.ENVCOD) from ENVIO e order by 1")
                 .Rows)
            text += r[0].ToString() + ':' + r[1].ToString() + ' ';
        return text;
    };

    EXPECT_NO_THROW(EnviarPrimeiroBloqueado(5)); // nothing blocked: no connection at all
    EnviarPrimeiroBloqueado(2);
    EXPECT_EQ(queue(), "1:0 2:1 4:1 5:0 ");
    auto b = branch.Connect();
    EXPECT_EQ(b->Execute("select CLINOME, CLILIMITE from CLIENTE").Rows.size(), 1);
    EXPECT_EQ(b->Execute("select CLINOME from CLIENTE where CLICOD = 1").Rows[0][0].ToString(),
              "ANA");
    EXPECT_EQ(
        b->Execute("select count(*) from CLIENTE_CONTATO where CLICOD = 1").Rows[0][0].ToInt(), 2);

    // A failure leaves the queue as it was.
    try {
        EnviarPrimeiroBloqueado(9);
        ADD_FAILURE() << "no error for 9";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Erro ao conectar na filial: Erro ao localizar a filial 9");
    }
    EXPECT_EQ(queue(), "1:0 2:1 4:1 5:0 ");

    // An entry whose row is gone can never be delivered: it leaves with its error rows.
    const QString aviso = EnviarPrimeiroBloqueado(2);
    EXPECT_EQ(aviso, "O registro CLICOD = 2 da tabela CLIENTE não existe mais na matriz e não "
                     "pode ser enviado. A entrada foi retirada da fila com seus erros.");
    EXPECT_EQ(queue(), "1:0 2:1 5:0 ");
}

TEST_F(BranchTest, ProxyMakesEachCommandOnce) {
    auto conexao = ConectarFilial(1);
    TTabelaGenericaClient proxy(*conexao);
    EXPECT_EQ(proxy.PreparedCommandCount(), 0);
    proxy.setTableName("CLIENTE");
    proxy.setTableName("ENVIO");
    EXPECT_EQ(proxy.getTableName(), "ENVIO");
    EXPECT_EQ(proxy.SubstituirCaracteres("a-b", "-", "+"), "a+b");
    EXPECT_EQ(proxy.PreparedCommandCount(), 3);
}
