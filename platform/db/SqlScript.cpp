/*
 * Splits a script into statements with a single character scan, then runs each one through
 * ExecuteDirect, or, for an INPUT line, runs the named file in its place. The scan steps over
 * quoted text and comments, so a terminator inside them never ends a statement. A statement that
 * is a SET TERM is not returned; it changes the terminator used for the rest of the scan.
 * RunSqlScriptFile reads the file as UTF-8 and passes on its folder, so nested INPUT names are
 * resolved relative to the file that names them.
 */
#include "SqlScript.h"
#include "SQLConnection.h"
#include "core/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QStringList SplitSqlScript(const QString& script) {
    QStringList out;
    QString term = QStringLiteral(";");
    QString current;
    const qsizetype n = script.size();
    // Matched against a whole trimmed statement: with term ";", the text "SET TERM ^ ;" yields
    // "SET TERM ^", which switches term to "^"; "SET TERM ; ^" then switches it back.
    static const QRegularExpression setTerm(QStringLiteral("^\\s*SET\\s+TERM\\s+(\\S+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    auto flush = [&] {
        QString stmt = current.trimmed();
        current.clear();
        if (stmt.isEmpty())
            return;
        auto m = setTerm.match(stmt);
        if (m.hasMatch())
            term = m.captured(1);
        else
            out << stmt;
    };
    for (qsizetype i = 0; i < n;) {
        QChar c = script[i];
        if (c == '\'' || c == '"') {
            qsizetype j = i + 1;
            // Stops at a closing quote that is not doubled, jumping over doubled ones: in 'it''s'
            // the pair '' is skipped as two characters. An unclosed quote runs j to n, so the rest
            // of the script is copied and the loop ends.
            while (j < n && !(script[j] == c && !(j + 1 < n && script[j + 1] == c)))
                j += (script[j] == c) ? 2 : 1;
            current += script.mid(i, j - i + 1);
            i = j + 1;
        } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            qsizetype j = script.indexOf('\n', i);
            // The newline is not consumed, so it is still copied into the statement as an ordinary
            // character.
            i = j < 0 ? n : j;
        } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            qsizetype j = script.indexOf(QLatin1String("*/"), i + 2);
            i = j < 0 ? n : j + 2;
        } else if (script.mid(i, term.size()) == term) {
            i += term.size();
            flush();
        } else {
            current += c;
            ++i;
        }
    }
    // Picks up a last statement that has no terminator after it.
    flush();
    return out;
}

void RunSqlScript(TSQLConnection& connection, const QString& script, const QString& folder) {
    static const QRegularExpression input(QStringLiteral("^INPUT\\s+'?([^']+?)'?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QString& stmt : SplitSqlScript(script)) {
        const auto m = input.match(stmt);
        // INPUT is honoured only when there is a folder to resolve the name against; without one,
        // the line is sent to the server as a statement.
        if (m.hasMatch() && !folder.isEmpty()) {
            RunSqlScriptFile(connection, QDir(folder).filePath(m.captured(1).trimmed()));
            continue;
        }
        try {
            connection.ExecuteDirect(stmt);
        } catch (const EDatabaseError& e) {
            // Rebuilds the error with its code and a message that ends with the first 200
            // characters of the failing statement.
            throw EDatabaseError(e.Message + QStringLiteral("\nno comando: ") + stmt.left(200),
                                 e.ErrorCode);
        }
    }
}

void RunSqlScriptFile(TSQLConnection& connection, const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Não foi possível ler %1: %2").arg(fileName, f.errorString()));
    RunSqlScript(connection, QString::fromUtf8(f.readAll()), QFileInfo(fileName).absolutePath());
}
