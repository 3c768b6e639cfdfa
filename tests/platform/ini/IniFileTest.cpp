/*
 * Tests TIniFile reading against files written into a temporary directory. Section and key names
 * match in any case, and an absent key, section or file gives the caller's default. Integer and
 * switch readings accept only whole decimal or hex values, and long string values are cut. Each
 * test writes the text with writeIni first and only then builds a TIniFile on that path.
 */
#include "ini/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Always writes the same name, test.ini, and truncates it, so each call replaces the previous
// content. The QFile closes when it leaves scope at the return, so the bytes are on disk before a
// TIniFile reads them.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text) {
    QString path = dir.filePath(QStringLiteral("test.ini"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}
} // namespace

TEST(IniFile, NamesIgnoreCaseAndMissingGivesDefault) {
    QTemporaryDir dir;
    TIniFile ini(writeIni(
        dir, "[DataSnap]\nPort = 0x1F90\nServiceName=Filial 01\n\n[vexacorp]\nHOST=srv\n"));
    // Blanks around the equals sign are dropped and the hex form is read: 0x1F90 is 1·4096 +
    // 15·256 + 9·16 = 8080.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("datasnap"), QStringLiteral("port"), 211), 8080);
    EXPECT_EQ(ini.ReadString(QStringLiteral("DATASNAP"), QStringLiteral("servicename"), QString()),
              QStringLiteral("Filial 01"));
    EXPECT_EQ(
        ini.ReadString(QStringLiteral("VEXACorp"), QStringLiteral("Host"), QStringLiteral("x")),
        QStringLiteral("srv"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("VEXACorp"), QStringLiteral("User"),
                             QStringLiteral("SYSDBA")),
              QStringLiteral("SYSDBA"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Nope"), QStringLiteral("HOST"), QStringLiteral("d")),
              QStringLiteral("d"));

    // The file is never created; reading it still works and falls back to the default.
    TIniFile missing(dir.filePath(QStringLiteral("absent.ini")));
    EXPECT_EQ(missing.ReadInteger(QStringLiteral("DataSnap"), QStringLiteral("Port"), 211), 211);
}

TEST(IniFile, IntegerAndSwitchRules) {
    struct Case {
        const char* value;
        int integer; // with default 211
        bool sw;     // with default off
    };
    // In every row the switch is on exactly when the value reads as a nonzero integer. "True",
    // text with junk, and a number past int's range all give the default 211 and leave the switch
    // off.
    const Case cases[] = {
        {"1", 1, true},
        {"0", 0, false},
        {"True", 211, false},
        {"0x10", 16, true},
        {"  42 ", 42, true},
        {"-3", -3, true},
        {"", 211, false},
        {"12abc", 211, false},
        {"0X1f90", 8080, true},
        {"0x", 211, false},
        // Only digits of the base: no second prefix, blank, sign or letter among them.
        {"0x0x10", 211, false},
        {"0x 10", 211, false},
        {"0x-10", 211, false},
        {"0x+1", 211, false},
        {"1 2", 211, false},
        {"- 3", 211, false},
        {"+7", 7, true},
        {"0x1g", 211, false},
        {"٣", 211, false},
        {"99999999999", 211, false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // Each case rewrites test.ini and builds a fresh TIniFile, so nothing read in one case
        // carries into the next.
        TIniFile ini(writeIni(dir, QByteArray("[S]\nK=") + c.value + "\n"));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 211), c.integer)
            << c.value;
        EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("K"), false), c.sw) << c.value;
    }
}

TEST(IniFile, LongValuesAreCut) {
    QTemporaryDir dir;
    TIniFile ini(writeIni(dir, "[S]\nK=" + QByteArray(3000, 'a') + "\n"));
    // A 3000-character value comes back 2047 characters long.
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()).size(), 2047);
}
