#pragma once
// A headquarters (sync and corporate databases) with two branches, each a real branch server
// process on its own loopback port with its own database; branch 3 points at a port where
// nothing listens and branch 999 at branch 1's server.
#include "BranchServer.h"
#include "ClientFixture.h"

#include <memory>

class EngineTest : public HeadquartersTest {
protected:
    struct Filial {
        TestDatabase db{{QStringLiteral("branch.sql")}};
        std::unique_ptr<BranchServerProcess> server;
    };

    EngineTest();

    // One value of a query on a database.
    static Variant Value(const TestDatabase& db, const QString& sql);
    static int Count(const TestDatabase& db, const QString& sql) { return Value(db, sql).ToInt(); }

    Filial filial1, filial2;
};
