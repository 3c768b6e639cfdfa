#pragma once
// Text from UTF-8 exactly as it stands. QString::fromUtf8 drops a leading byte-order mark, so a
// value that begins with U+FEFF (as text imported from files often does) would lose it on the
// way, and "\ufeffA" and "A" would become one key.
#include <QByteArrayView>
#include <QString>

// The text of utf8 with a leading U+FEFF kept as a character. Bytes that are not UTF-8 become
// U+FFFD (callers that must refuse them check first).
QString TextFromUtf8(QByteArrayView utf8);
