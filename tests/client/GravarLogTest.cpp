/*
 * Tests for GravarLog. They check that the INI switch is read again on every call, and that
 * entries are appended to LOG.TXT after any existing text. They also check that a log file that
 * cannot be opened raises nothing.
 */
#include "FbTest.h"
#include "uFuncoes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// Returns an empty array when the log does not exist.
QByteArray ReadLog(const ScopedProgramDir& dir) {
    QFile f(dir.Path() + "LOG.TXT");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(GravarLog, SwitchIsReadAtEveryCall) {
    ScopedProgramDir dir;
    // With no INI, nothing is written. The final match allows only the two entries made while the
    // switch was 1.
    GravarLog("sem arquivo de configuração");
    dir.WriteFile("VEXASync.INI", "[ServicoMatriz]\r\nHabilitarLog=0\r\n");
    GravarLog("desligado");
    EXPECT_FALSE(QFile::exists(dir.Path() + "LOG.TXT"));

    dir.WriteFile("VEXASync.INI", "[ServicoMatriz]\r\nHabilitarLog=1\r\n");
    GravarLog(QStringLiteral("primeira ação"));
    GravarLog("duas\r\nlinhas");
    // A value that is not a number counts as off, so this entry is absent from the log.
    dir.WriteFile("VEXASync.INI", "[ServicoMatriz]\r\nHabilitarLog=abc\r\n");
    GravarLog("desligado de novo");

    const QByteArray log = ReadLog(dir);
    // Each entry is a date, a time, an arrow and the message, followed by CRLF. A CRLF inside the
    // message is kept as is.
    const QRegularExpression line(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d ---> primeira ação\r\n"
                       "\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d ---> duas\r\nlinhas\r\n$"));
    EXPECT_TRUE(line.match(QString::fromUtf8(log)).hasMatch()) << log.toStdString();
}

TEST(GravarLog, AppendsAndNeverRewrites) {
    ScopedProgramDir dir;
    // An INI with bare LF line ends is still read.
    dir.WriteFile("VEXASync.INI", "[ServicoMatriz]\nHabilitarLog=1\n");
    dir.WriteFile("LOG.TXT", "linha antiga\r\n");
    GravarLog("nova");
    const QByteArray log = ReadLog(dir);
    EXPECT_TRUE(log.startsWith("linha antiga\r\n"));
    EXPECT_TRUE(log.endsWith(" ---> nova\r\n"));
    // Exactly two line ends: the old line plus the single new entry.
    EXPECT_EQ(log.count('\n'), 2);
}

TEST(GravarLog, UnwritableLogIsSwallowed) {
    ScopedProgramDir dir;
    dir.WriteFile("VEXASync.INI", "[ServicoMatriz]\nHabilitarLog=1\n");
    // A folder in the place of the file: the log cannot be opened for writing.
    ASSERT_TRUE(QDir(dir.Path()).mkdir("LOG.TXT"));
    EXPECT_NO_THROW(GravarLog("perdida"));
}
