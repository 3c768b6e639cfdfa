// Contacts that the headquarters moves between customers reach the branch in one send,
// whichever customer's entry goes first.
#include "EngineFixture.h"
#include "uEnviarDados.h"
#include "uSelecionarDados.h"

#include <gtest/gtest.h>

// Branch 1 is the only enabled branch. Customer 1 starts with contact 10, and customer 2 with
// contacts 20 and 30. The constructor queues and sends once, so the branch already holds this
// layout before any contact moves.
class MovedChildRowsTest : public EngineTest {
protected:
    MovedChildRowsTest() {
        // Disabling every branch but ID 1 makes branch 1's entries the only ones queued, so an
        // empty ENVIO afterwards means its send finished.
        corp.RunScript(QStringLiteral(
            "update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"
            "insert into CLIENTE (CLICOD, CLINOME) values (2, 'Bia');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (10, 1, 'dez');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (20, 2, 'vinte');\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (30, 2, 'trinta');\n"));
        SelecionarDados();
        EnviarDados();
    }

    // Swaps 10 and 20 and moves 30 to customer 1; customer 2's entry goes first when it was
    // queued (for another change) before the move.
    void TrocarEEnviar(bool doisPrimeiro) {
        // Renaming customer 2 and filling the queue first gives customer 2's entry the lower
        // ENVCOD, ahead of customer 1's.
        if (doisPrimeiro) {
            corp.RunScript(
                QStringLiteral("update CLIENTE set CLINOME = 'Bia S' where CLICOD = 2;"));
            SelecionarDados();
        }
        corp.RunScript(
            QStringLiteral("update CLIENTE_CONTATO set CLICOD = 2 where CCOCOD = 10;\n"
                           "update CLIENTE_CONTATO set CLICOD = 1 where CCOCOD in (20, 30);\n"));
        SelecionarDados();
        // Reads the key of the entry with the lowest ENVCOD, which is the customer whose entry the
        // send takes first.
        const int primeiro = Count(sync, QStringLiteral("select first 1 ENVVLCHAVE from ENVIO "
                                                        "order by ENVCOD"));
        EXPECT_EQ(primeiro, doisPrimeiro ? 2 : 1);
        EnviarDados();

        QString layout;
        // Builds one "contact:customer " pair per contact in key order. For example, "10:2 20:1
        // 30:1 " means 10 moved to customer 2, and 20 and 30 moved to customer 1.
        for (const TRow& r : filial1.db.Connect()
                                 ->Execute(QStringLiteral("select CCOCOD, CLICOD from "
                                                          "CLIENTE_CONTATO order by CCOCOD"))
                                 .Rows)
            layout += r[0].ToString() + ':' + r[1].ToString() + ' ';
        EXPECT_EQ(layout, QStringLiteral("10:2 20:1 30:1 "));
        // No entry left and no error row show that the single EnviarDados call delivered every
        // move.
        EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from ENVIO")), 0);
        EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from LOGERROS")), 0);
    }
};

TEST_F(MovedChildRowsTest, SwappedAndMovedContactsArriveInOneSendCustomerOneFirst) {
    TrocarEEnviar(false);
}

TEST_F(MovedChildRowsTest, SwappedAndMovedContactsArriveInOneSendCustomerTwoFirst) {
    TrocarEEnviar(true);
}
