// The branch lease on a real sync database, taken by two programs (each with its own sync
// module): one holder at a time, numbers that only grow, renewals on a thread of their own that
// go on while the holder makes no call, a bound after which another program takes the lease
// over, and no wait for a row another program is writing.
#include "ClientFixture.h"
#include "uConcessaoFilial.h"
#include "uDMMatriz.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

class ConcessaoFilialTest : public HeadquartersTest {
protected:
    int Concessoes(const QString& onde = QStringLiteral("1 = 1")) const {
        return sync.Connect()
            ->Execute(QStringLiteral("select count(*) from CONCESSAO_FILIAL where ") + onde)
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
    // True once cond holds, false when it did not within 5 s.
    static bool Logo(const std::function<bool()>& cond) {
        for (QDeadlineTimer prazo(5000); !cond(); QThread::msleep(20))
            if (prazo.hasExpired())
                return false;
        return true;
    }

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

// The holder makes no call at all for several bounds: its renewals go on by themselves, and one
// that fails (the sync database not answering, say) is tried again at the next.
TEST_F(ConcessaoFilialTest, TheLeaseIsRenewedWhileItsHolderMakesNoCallAndAFailedRenewalIsRetried) {
    TConcessaoFilial a(um, 5, 1); // renewed every sixth of a second
    ASSERT_TRUE(a.Obtida());
    std::atomic<int> renovacoes{0};
    a.AntesRenovar([&] {
        if (++renovacoes <= 2)
            throw Exception(QStringLiteral("banco fora do ar"));
    });
    QThread::msleep(2500);
    EXPECT_FALSE(TConcessaoFilial(outro, 5, 1).Obtida());
    EXPECT_TRUE(a.Renovar());
    EXPECT_GE(renovacoes, 6);
    EXPECT_EQ(Concessoes(QStringLiteral("CONRENOVADA > dateadd(-1 second to current_timestamp)")),
              1);
}

// Renewals that fail for longer than the bound: by the database server's clock the lease has
// lapsed and another program takes it; the holder's next renewal finds it lost, and its end
// leaves the new holder's lease alone.
TEST_F(ConcessaoFilialTest, ALeaseNotRenewedForTheBoundIsTakenOverAndItsHolderFindsItLost) {
    auto a = std::make_unique<TConcessaoFilial>(um, 5, 1);
    ASSERT_TRUE(a->Obtida());
    std::atomic<bool> falhar{true};
    a->AntesRenovar([&] {
        if (falhar)
            throw Exception(QStringLiteral("banco fora do ar"));
    });
    std::unique_ptr<TConcessaoFilial> b;
    ASSERT_TRUE(Logo([&] {
        b = std::make_unique<TConcessaoFilial>(outro, 5, 1);
        return b->Obtida();
    }));
    EXPECT_GT(b->Numero(), a->Numero());
    EXPECT_TRUE(a->Renovar()); // it does not know yet
    falhar = false;
    EXPECT_TRUE(Logo([&] { return !a->Renovar(); }));
    EXPECT_FALSE(a->Obtida());
    a.reset();
    EXPECT_EQ(NumeroGravado(5), b->Numero());
    EXPECT_TRUE(b->Renovar());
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
    QElapsedTimer tempo;
    tempo.start();
    EXPECT_FALSE(TConcessaoFilial(outro, 5, 1).Obtida());
    EXPECT_LT(tempo.elapsed(), 2000);
    EXPECT_TRUE(Logo([&] { return !a.Renovar(); })); // the next renewal met the write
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
