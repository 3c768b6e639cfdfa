#pragma once
// The headquarters side of a test: fresh sync and corporate databases, a program folder whose
// VEXASync.INI points at them, and the module instances reset at the end.
#include "FbTest.h"
#include "uDMMatriz.h"

#include <gtest/gtest.h>

class HeadquartersTest : public ::testing::Test {
protected:
    HeadquartersTest() {
        dir.WriteFile("VEXASync.INI", (Section("VEXASync", sync) + Section("VEXACorp", corp) +
                                       "[ServicoMatriz]\r\nHabilitarLog=1\r\n")
                                          .toUtf8());
    }
    ~HeadquartersTest() override { ResetModules(); }

    static void ResetModules();
    static QString Section(const QString& name, const TestDatabase& db) {
        return QStringLiteral("[%1]\r\nHOST=%2\r\nDataBase=%3\r\nUser=%4\r\nPassword=%5\r\n")
            .arg(name, db.Server().Host, db.Path(), db.Server().User, db.Server().Password);
    }
    // The section of a database reached through a relay on that loopback port.
    static QString SectionThrough(const QString& name, const TestDatabase& db, int port) {
        return QStringLiteral("[%1]\r\nHOST=127.0.0.1/%2\r\nDataBase=%3\r\nUser=%4\r\n"
                              "Password=%5\r\n")
            .arg(name)
            .arg(port)
            .arg(db.Path(), db.Server().User, db.Server().Password);
    }

    TestDatabase sync{{"sync.sql"}};
    TestDatabase corp{{"corporate.sql"}};
    ScopedProgramDir dir;
};
