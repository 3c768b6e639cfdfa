// A row that changes and is queued again while its entry is in flight (applied at the branch,
// not yet deleted) is not lost: the sender leaves the entry, and the next send delivers the
// newer row. The interleaving is driven through the seam between the apply and the delete.
#include "EngineFixture.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"

#include <gtest/gtest.h>

namespace {
const char* const NomeNaFilial1 = "select CLINOME from CLIENTE where CLICOD = 1";
const char* const EntradasDaFilial1 = "select count(*) from ENVIO where FILCOD = 1";
} // namespace

class QueuedAgainTest : public EngineTest {
protected:
    QueuedAgainTest() {
        // Branch 1 only, so that every entry in the queue is the one in flight.
        corp.RunScript(
            QStringLiteral("update CADFILIAL set A1_SYNC_HABILITADO = 'N' where A1_ID <> 1;\n"
                           "insert into CLIENTE (CLICOD, CLINOME) values (1, 'Ana');\n"));
        SelecionarDados();
        envCod = Count(sync, "select ENVCOD from ENVIO");
    }

    // The seam: once, the row changes at the headquarters to "Bia" and the queue filling runs
    // (as a second engine or the monitor's host would) before the sender deletes the entry.
    TAposAplicar MudaEEnfileira() {
        return [this](int EnvCod) {
            ++chamadas;
            EXPECT_EQ(EnvCod, envCod);
            if (chamadas > 1)
                return;
            EXPECT_EQ(Value(filial1.db, NomeNaFilial1).ToString(), "Ana"); // applied already
            corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = 'Bia' where CLICOD = 1;"));
            SelecionarDados();
        };
    }

    // The newer row is still queued in the same entry; the next send delivers it and only then
    // the entry goes, with its error rows.
    void NextSendDeliversTheNewerRow(int errosNaEntrada) {
        EXPECT_EQ(Value(filial1.db, NomeNaFilial1).ToString(), "Ana");
        EXPECT_EQ(Count(sync, EntradasDaFilial1), 1);
        EXPECT_EQ(Count(sync, "select ENVCOD from ENVIO where ENVBLOQ = 'N' and ENVOK = 'N'"),
                  envCod);
        EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), errosNaEntrada);
        EXPECT_EQ(Count(corp, "select VREG from CLIENTE where CLICOD = 1"), 0);

        EnviarDados();
        EXPECT_EQ(Value(filial1.db, NomeNaFilial1).ToString(), "Bia");
        EXPECT_EQ(Count(sync, EntradasDaFilial1), 0);
        EXPECT_EQ(Count(sync, "select count(*) from LOGERROS"), 0);
    }

    int envCod = 0;
    int chamadas = 0;
};

TEST_F(QueuedAgainTest, EngineSendLeavesAnEntryQueuedAgainInFlight) {
    EnviarDados(MudaEEnfileira());
    EXPECT_EQ(chamadas, 1);
    NextSendDeliversTheNewerRow(0);
}

TEST_F(QueuedAgainTest, MonitorResendLeavesAnEntryQueuedAgainInFlight) {
    // The entry is blocked after three failures; the queue filling releases it (and it keeps
    // its error rows) when the row changes during the resend.
    sync.RunScript(
        QStringLiteral("update ENVIO set ENVBLOQ = 'S';\n"
                       "insert into LOGERROS values (1, current_date, current_time, 'a', %1);\n"
                       "insert into LOGERROS values (2, current_date, current_time, 'b', %1);\n"
                       "insert into LOGERROS values (3, current_date, current_time, 'c', %1);\n")
            .arg(envCod));
    EnviarPrimeiroBloqueado(1, MudaEEnfileira());
    EXPECT_EQ(chamadas, 1);
    NextSendDeliversTheNewerRow(3);
}

TEST_F(QueuedAgainTest, EngineSendLeavesALaterEntryQueuedAgainBeforeItsTurn) {
    // The sender reads the versions of the branch's entries with their list: row 2 changes and
    // is queued again while row 1's record is in flight, so its entry no longer has the version
    // read. The newer row goes out at its turn all the same, and the entry stays for the next
    // send, which delivers the row again and removes it.
    corp.RunScript(QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (2, 'Caio');\n"));
    SelecionarDados();
    const char* const nomeNaFilial2 = "select CLINOME from CLIENTE where CLICOD = 2";
    EnviarDados([this](int EnvCod) {
        if (EnvCod != envCod || chamadas++ > 0)
            return;
        corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = 'Davi' where CLICOD = 2;"));
        SelecionarDados();
    });
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(Value(filial1.db, nomeNaFilial2).ToString(), "Davi");
    EXPECT_EQ(Count(sync, EntradasDaFilial1), 1);
    EXPECT_EQ(Count(corp, "select VREG from CLIENTE where CLICOD = 2"), 0);

    EnviarDados();
    EXPECT_EQ(Value(filial1.db, NomeNaFilial1).ToString(), "Ana");
    EXPECT_EQ(Value(filial1.db, nomeNaFilial2).ToString(), "Davi");
    EXPECT_EQ(Count(sync, EntradasDaFilial1), 0);
}

TEST_F(QueuedAgainTest, EntryNotQueuedAgainIsDeletedAfterTheApply) {
    // A change that the queue filling has not taken up yet is no reason to keep the entry: the
    // row's VREG queues it anew.
    EnviarDados([this](int) {
        corp.RunScript(QStringLiteral("update CLIENTE set CLINOME = 'Bia' where CLICOD = 1;"));
    });
    EXPECT_EQ(Count(sync, EntradasDaFilial1), 0);
    SelecionarDados();
    EnviarDados();
    EXPECT_EQ(Value(filial1.db, NomeNaFilial1).ToString(), "Bia");
    EXPECT_EQ(Count(sync, EntradasDaFilial1), 0);
}
