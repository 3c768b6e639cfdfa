// A remote call that lasts longer than the lease bound (a large record over a slow link): the
// sender's lease is renewed while the call waits, so a second sender leaves the branch alone, and
// the record, once it arrives, is applied and its entry leaves the queue.
#include "EngineFixture.h"
#include "Relay.h"
#include "uSelecionarDados.h"

#include <QThread>
#include <gtest/gtest.h>

class LeaseRenewalTest : public EngineTest {
protected:
    LeaseRenewalTest() {
        corp.RunScript(
            QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
                           "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"));
        SelecionarDados();
    }
    void Ligacao(int porta) const {
        corp.RunScript(
            QStringLiteral("update CADFILIAL set A1_LINKPORT = %1 where A1_ID = 1;").arg(porta));
    }
    int Clientes() const {
        return Count(filial1.db, QStringLiteral("select count(*) from CLIENTE"));
    }
    int Fila() const { return Count(sync, QStringLiteral("select count(*) from ENVIO")); }
};

TEST_F(LeaseRenewalTest, ACallLongerThanTheBoundKeepsTheLeaseAndItsRecordIsDelivered) {
    const int limite = 2;
    ConcessaoSegundos(limite);
    TestRelay relay(filial1.server->Port());
    Ligacao(relay.Port());
    std::unique_ptr<AtorEmCurso> lento = Iniciar(QStringLiteral("enviar"), 1, true);
    ASSERT_GT(lento->EsperarPausa(), 0) << "the sender never reached its record";
    Ligacao(filial1.server->Port()); // the second sender's link is direct
    relay.Hold(TestRelay::Up);       // the record is on its way, for longer than the bound
    lento->Continuar();
    QThread::msleep(2 * limite * 1000 + 1000);

    const Ator segundo = Executar(QStringLiteral("enviar"));
    EXPECT_EQ(segundo.Codigo, 0) << segundo.Erro.toStdString();
    EXPECT_EQ(Clientes(), 0) << "the second sender took the lease of a sender still at work";
    EXPECT_EQ(Fila(), 1);

    relay.Release(TestRelay::Up);
    const Ator fim = lento->Terminar();
    EXPECT_EQ(fim.Codigo, 0) << fim.Erro.toStdString();
    EXPECT_EQ(Value(filial1.db, QStringLiteral("select CLINOME from CLIENTE where CLICOD = 1"))
                  .ToString(),
              QStringLiteral("Ana"));
    EXPECT_EQ(Fila(), 0);
    NinguemCulpado();
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from CONCESSAO_FILIAL")), 0);
}
