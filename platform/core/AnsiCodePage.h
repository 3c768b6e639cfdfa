#pragma once
// The system's single-byte (ANSI) code page, Windows-1252, for the few results that depend
// on it: a character without a single-byte form becomes "?".
#include <QChar>

// The character after a conversion to Windows-1252 and back.
QChar AnsiRoundTrip(QChar c);
