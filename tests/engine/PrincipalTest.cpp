/*
 * Drives the engine's main window through Qt's test helpers and checks its title, button labels
 * and a button's geometry scaled by TDesignScale. It also checks that clicks on the select and
 * send buttons append their lines to LOG.TXT in the program directory. A second case points the
 * headquarters connection at an unreachable address. Each failing step must then show exactly one
 * message and leave its button enabled, and one connection error row must be recorded. LogLines
 * rereads the file at every call, so each assertion sees all lines written so far.
 */
#include "ClientFixture.h"
#include "ShownErrors.h"
#include "core/Application.h"
#include "uDMVEXACorp.h"
#include "uPrincipal.h"
#include "ui/DesignScale.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Returns an empty list when the file cannot be opened. Splitting on CRLF with empty parts skipped
// keeps a trailing line break from adding an empty line.
QStringList LogLines(const ScopedProgramDir& dir) {
    QFile f(dir.Path() + QStringLiteral("LOG.TXT"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}
} // namespace

TEST_F(HeadquartersTest, EngineWindowRunsTheStepsAndWritesTheLog) {
    TfPrincipal w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Versão 1.1 - 09/11/2023"));
    EXPECT_EQ(w.Button1->text(), QStringLiteral("02 - Envia Dados"));
    EXPECT_EQ(w.Button2->text(), QStringLiteral("01 - Seleciona Dados"));
    EXPECT_EQ(w.Button2->geometry(), TDesignScale(&w).Rect(26, 42, 173, 27));

    QTest::keyClicks(w.Edit1, QStringLiteral("linha do operador"));
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    // A single line after clicking Button3 shows that it logs the edit's text after the " ---> "
    // separator.
    ASSERT_EQ(LogLines(dir).size(), 1);
    EXPECT_TRUE(LogLines(dir)[0].endsWith(QStringLiteral(" ---> linha do operador")));

    // Both steps on an empty queue and dictionary: they run and log.
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    // Read once after both clicks. contains with a regular expression must match a whole line,
    // hence the leading ".*" and the "$".
    const QStringList log = LogLines(dir);
    EXPECT_TRUE(
        log.contains(QRegularExpression(QStringLiteral(".* ---> Entrou no Selecionar Dados$"))));
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral(".* ---> Entrou no envia dados$"))));
}

TEST_F(HeadquartersTest, EngineWindowShowsAFailingStepAndStaysUsable) {
    // The corporate database is unreachable: the step fails with the connection's message.
    dir.WriteFile("VEXASync.INI",
                  (Section("VEXASync", sync) +
                   QStringLiteral("[VEXACorp]\r\nHOST=127.0.0.1/3059\r\nDataBase=/x.fdb\r\n"))
                      .toUtf8());
    TfPrincipal w;
    w.show();
    ShownErrors shown;
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_EQ(shown.messages.size(), 1);
    EXPECT_TRUE(shown.messages[0].contains(QStringLiteral("Unable to complete network request")))
        << shown.messages[0].toStdString();
    EXPECT_TRUE(w.Button2->isEnabled());
    QTest::mouseClick(w.Button1, Qt::LeftButton); // the branch list cannot be read either
    ASSERT_EQ(shown.messages.size(), 2);
    EXPECT_TRUE(w.Button1->isEnabled());
    // One error row with FILCOD 0 is expected after both failures.
    EXPECT_EQ(sync.Connect()
                  ->Execute(QStringLiteral("select count(*) from CONEXAOERROS where FILCOD = 0"))
                  .Rows[0][0]
                  .ToInt(),
              1);
}
