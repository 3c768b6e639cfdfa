// The branch lease on a real sync database, taken by two programs (each with its own sync
// module): one holder at a time, numbers that only grow, a bound after which another program
// takes the lease over, and no wait for a row another program is writing.
#include "ClientFixture.h"
#include "uConcessaoFilial.h"
#include "uDMMatriz.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

class ConcessaoFilialTest : public HeadquartersTest {
protected:
    int Concessoes() const {
        return sync.Connect()
            ->Execute(QStringLiteral("select count(*) from CONCESSAO_FILIAL"))
            .Rows[0][0]
            .ToInt();
    }
    qint64 NumeroGravado(int filial) const {
        return sync.Connect()
            ->Execute(QStringLiteral("select CONNUMERO from CONCESSAO_FILIAL where FILCOD = ?"),
                      TParams{{QString(), filial}})
            .Rows.value(0)
            .value(0)
            .ToInt64();
    }
    // A renewal is due a sixth of the bound after the last one.
    static void AteRenovacaoDevida() { QThread::msleep(250); }

    TDMMatriz um, outro; // two programs
};

TEST_F(ConcessaoFilialTest, OneHolderAtATimeAndEveryTakeGetsAHigherNumber) {
    qint64 primeiro = 0;
    {
        TConcessaoFilial a(um, 5, 60);
        ASSERT_TRUE(a.Obtida());
        primeiro = a.Numero();
        EXPECT_EQ(NumeroGravado(5), primeiro);
        {
            TConcessaoFilial b(outro, 5, 60);
            EXPECT_FALSE(b.Obtida());
            EXPECT_EQ(b.Numero(), 0);
        }
        EXPECT_EQ(NumeroGravado(5), primeiro); // a refused take changes nothing
        TConcessaoFilial c(outro, 6, 60);      // another branch
        EXPECT_TRUE(c.Obtida());
        EXPECT_GT(c.Numero(), primeiro);
        EXPECT_TRUE(a.Renovar()); // not due yet: nothing to do
    }
    EXPECT_EQ(Concessoes(), 0); // released
    TConcessaoFilial d(outro, 5, 60);
    EXPECT_TRUE(d.Obtida());
    EXPECT_GT(d.Numero(), primeiro);
}

TEST_F(ConcessaoFilialTest, ALeaseNotRenewedForTheBoundIsTakenOverAndItsHolderFindsItLost) {
    auto a = std::make_unique<TConcessaoFilial>(um, 5, 1);
    ASSERT_TRUE(a->Obtida());
    AteRenovacaoDevida();
    EXPECT_TRUE(a->Renovar());
    EXPECT_FALSE(TConcessaoFilial(outro, 5, 1).Obtida());
    // Not renewed for the bound, by the database server's clock.
    sync.RunScript(QStringLiteral(
        "update CONCESSAO_FILIAL set CONRENOVADA = dateadd(-2 second to CONRENOVADA);"));
    TConcessaoFilial b(outro, 5, 1);
    ASSERT_TRUE(b.Obtida());
    EXPECT_GT(b.Numero(), a->Numero());
    AteRenovacaoDevida();
    EXPECT_FALSE(a->Renovar());
    EXPECT_FALSE(a->Obtida());
    a.reset(); // its end leaves the new holder's lease
    EXPECT_EQ(NumeroGravado(5), b.Numero());
    EXPECT_TRUE(b.Renovar());
}

TEST_F(ConcessaoFilialTest, ARowAnotherProgramIsWritingMeansHeldAndNothingWaits) {
    TConcessaoFilial a(um, 5, 1);
    ASSERT_TRUE(a.Obtida());
    std::unique_ptr<TSQLConnection> escritor = sync.Connect(); // its take or renewal under way
    escritor->LockTimeout = 60;
    TTransactionDesc td = NewTransactionDesc(9999);
    TTransactionGuard guard = escritor->StartTransaction(td);
    escritor->ExecuteDirect(QStringLiteral(
        "update CONCESSAO_FILIAL set CONRENOVADA = current_timestamp where FILCOD = 5"));
    AteRenovacaoDevida();
    QElapsedTimer tempo;
    tempo.start();
    EXPECT_FALSE(TConcessaoFilial(outro, 5, 1).Obtida());
    EXPECT_FALSE(a.Renovar());
    EXPECT_LT(tempo.elapsed(), 5000);
}

TEST_F(ConcessaoFilialTest, ALeaseWhoseReleaseFailedIsTakenAtOnceByItsOwnProgramOnly) {
    qint64 primeiro = 0;
    {
        TConcessaoFilial a(um, 5, 60);
        primeiro = a.Numero();
        um.sqlVEXASync.BeforeExecute = [](const QString& sql) {
            if (sql.startsWith(QStringLiteral("delete from CONCESSAO_FILIAL")))
                throw Exception(QStringLiteral("banco fora do ar"));
        };
    }
    um.sqlVEXASync.BeforeExecute = {};
    EXPECT_EQ(NumeroGravado(5), primeiro);
    EXPECT_FALSE(TConcessaoFilial(outro, 5, 60).Obtida());
    TConcessaoFilial b(um, 5, 60);
    EXPECT_TRUE(b.Obtida());
    EXPECT_GT(b.Numero(), primeiro);
}
