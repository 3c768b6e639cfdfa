#pragma once
// Runs a schema script (isql style): statements end with the current terminator, which
// "SET TERM" changes (for triggers and procedures); "--" and "/* */" comments are skipped.
// Each statement runs in its own transaction (DDL must be committed before it is used).
// In a script file, "INPUT <file>" runs another script file of the same folder in its place.
#include <QString>
#include <QStringList>

class TSQLConnection;

QStringList SplitSqlScript(const QString& script);
void RunSqlScript(TSQLConnection& connection, const QString& script, const QString& folder = {});
void RunSqlScriptFile(TSQLConnection& connection, const QString& fileName);
