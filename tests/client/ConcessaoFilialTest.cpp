// The branch lease on a real sync database, taken by two programs (each with its own sync
// module): one holder at a time, numbers that only grow, renewals on a thread of their own that
// go on while the holder is inside a long call and stop when it is stuck elsewhere, the
// holder's bound judging expiry, a bound after which another program takes the lease over, no
// wait for a row another program is writing, and a row locked by a dead attachment freed.
#include "ClientFixture.h"
#include "uConcessaoFilial.h"
#include "uDMMatriz.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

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
        EXPECT_TRUE(a.Obtida());
    }
    EXPECT_EQ(Concessoes(), 0); // released
    TConcessaoFilial d(outro, 5, 60);
    EXPECT_TRUE(d.Obtida());
    EXPECT_GT(d.Numero(), primeiro);
}

// The holder waits in one bounded call for several bounds: its renewals go on by themselves,
// and one that fails (the sync database not answering, say) is tried again at the next.
TEST_F(ConcessaoFilialTest,
       TheLeaseIsRenewedWhileItsHolderIsInALongCallAndAFailedRenewalIsRetried) {
    TConcessaoFilial a(um, 5, 1); // renewed every sixth of a second
    ASSERT_TRUE(a.Obtida());
    std::atomic<int> renovacoes{0};
    a.AntesRenovar([&] {
        if (++renovacoes <= 2)
            throw Exception(QStringLiteral("banco fora do ar"));
    });
    {
        TConcessaoFilial::TChamada chamada(a);
        QThread::msleep(2500);
        EXPECT_FALSE(TConcessaoFilial(outro, 5, 1).Obtida());
    }
    EXPECT_TRUE(a.Obtida());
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
    std::optional<TConcessaoFilial::TChamada> chamada(std::in_place, *a); // it works all along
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
    EXPECT_FALSE(a->Obtida()); // its last renewal is older than the bound
    falhar = false;
    QThread::msleep(500); // its next renewals find the row another's
    EXPECT_FALSE(a->Obtida());
    chamada.reset();
    a.reset();
    EXPECT_EQ(NumeroGravado(5), b->Numero());
    EXPECT_TRUE(b->Obtida());
}

TEST_F(ConcessaoFilialTest, ARowAnotherProgramIsWritingMeansHeldAndNothingWaits) {
    TConcessaoFilial a(um, 5, 1);
    ASSERT_TRUE(a.Obtida());
    TConcessaoFilial::TChamada chamada(a);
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
    EXPECT_TRUE(Logo([&] { return !a.Obtida(); })); // the next renewal met the write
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

// A holder stuck outside any bounded call (a log write on a share that hangs) stops renewing
// after a third of the bound: another program takes the branch within the bound, and the
// holder, once it moves again, counts its lease lost.
TEST_F(ConcessaoFilialTest, AHolderStuckOutsideABoundedCallLetsItsLeaseLapseWithinTheBound) {
    TConcessaoFilial a(um, 5, 2);
    ASSERT_TRUE(a.Obtida());
    QElapsedTimer tempo;
    tempo.start();
    std::unique_ptr<TConcessaoFilial> b;
    ASSERT_TRUE(Logo([&] {
        b = std::make_unique<TConcessaoFilial>(outro, 5, 2);
        return b->Obtida();
    }));
    EXPECT_LT(tempo.elapsed(), 3000);
    a.Progresso();
    EXPECT_FALSE(a.Obtida());
}

// The row carries its holder's bound: a program with a shorter one does not take a healthy
// holder's lease between its renewals.
TEST_F(ConcessaoFilialTest, ExpiryIsJudgedByTheHoldersBound) {
    TConcessaoFilial a(um, 5, 30); // renewed every 5 s while it works
    ASSERT_TRUE(a.Obtida());
    TConcessaoFilial::TChamada chamada(a);
    QThread::msleep(2200);
    EXPECT_FALSE(TConcessaoFilial(outro, 5, 1).Obtida());
    EXPECT_TRUE(a.Obtida());
}

// An attachment that keeps the branch's lease row written for longer than the bound (its link
// cut while its take, renewal or release was on the server) is ended by the next take, which
// then gets the lease; one that has written it for less is left alone.
TEST_F(ConcessaoFilialTest, ALeaseRowWrittenByADeadAttachmentIsFreedAfterTheBound) {
    const struct {
        const char* Caso;
        bool Existe;     // the branch's row is there, committed
        QString Escrita; // the dead attachment's uncommitted write
    } casos[] = {
        {"take of a branch without a row", false,
         QStringLiteral("insert into CONCESSAO_FILIAL (FILCOD, CONNUMERO, CONRENOVADA, "
                        "CONSEGUNDOS) values (5, 1, current_timestamp, 2)")},
        {"take or renewal", true,
         QStringLiteral("update CONCESSAO_FILIAL set CONRENOVADA = current_timestamp where "
                        "FILCOD = 5")},
        {"release", true, QStringLiteral("delete from CONCESSAO_FILIAL where FILCOD = 5")},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.Caso);
        sync.Connect()->ExecuteDirect(QStringLiteral("delete from CONCESSAO_FILIAL"));
        if (caso.Existe)
            sync.Connect()->ExecuteDirect(QStringLiteral(
                "insert into CONCESSAO_FILIAL (FILCOD, CONNUMERO, CONRENOVADA, CONSEGUNDOS) "
                "values (5, 1, current_timestamp, 2)"));
        std::unique_ptr<TSQLConnection> morto = sync.Connect();
        TTransactionDesc td = NewTransactionDesc(9999);
        TTransactionGuard guard = morto->StartTransaction(td);
        morto->ExecuteDirect(caso.Escrita);
        EXPECT_FALSE(TConcessaoFilial(outro, 5, 2).Obtida()); // young: maybe a live sender's
        EXPECT_NO_THROW(morto->Execute(QStringLiteral("select 1 from RDB$DATABASE")));
        QThread::msleep(2500);
        {
            TConcessaoFilial b(outro, 5, 2);
            EXPECT_TRUE(b.Obtida());
        }
        EXPECT_THROW(morto->Execute(QStringLiteral("select 1 from RDB$DATABASE")), EDatabaseError);
    }
}

// A renewal that stalls (a connect the client cannot abandon): the lease's end waits for it no
// longer than a renewal's bound, and the release still happens.
TEST_F(ConcessaoFilialTest, ItsEndWaitsForAStalledRenewalNoLongerThanARenewalsBound) {
    auto a = std::make_unique<TConcessaoFilial>(um, 5, 3); // a renewal's bound: 1 s
    ASSERT_TRUE(a->Obtida());
    std::atomic<bool> parada{false};
    a->AntesRenovar([&parada] {
        parada = true;
        QThread::sleep(6);
    });
    {
        TConcessaoFilial::TChamada chamada(*a);
        ASSERT_TRUE(Logo([&] { return parada.load(); }));
    }
    QElapsedTimer tempo;
    tempo.start();
    a.reset();
    EXPECT_LT(tempo.elapsed(), 3000);
    EXPECT_EQ(Concessoes(), 0);
}
