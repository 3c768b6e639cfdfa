/*
 * Reads the whole file once, at construction, into a hash of sections, each a hash of keys, with
 * section and key names lowercased. Every lookup lowercases its arguments before the search.
 * ReadInteger and ReadBool go through ParseProfileInteger and fall back to the default when a
 * value is missing or is not a number.
 */
#include "IniFile.h"

#include <QFile>
#include <QTextStream>

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {
    QFile f(fileName);
    // A missing or unreadable file leaves no sections, so every read returns its default.
    if (!f.open(QIODevice::ReadOnly))
        return;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    QHash<QString, QString>* current = nullptr;
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        // Lines are trimmed first, so a ';' comment may be indented, but a ';' after a value stays
        // part of that value.
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            qsizetype end = line.indexOf(']');
            // Without a closing ']' the rest of the line is the name. A header that repeats adds
            // to the same section.
            QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed().toLower();
            current = &sections_[name];
            continue;
        }
        qsizetype eq = line.indexOf('=');
        // Skips keys that appear before any section, lines without '=', and lines with an empty
        // key (an '=' at position 0).
        if (!current || eq <= 0)
            continue;
        QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        // The profile reader removes one pair of enclosing quote marks.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (!current->contains(key)) // the first occurrence of a key wins
            current->insert(key, value.left(MaxValueLength));
    }
}

const QString* TIniFile::find(const QString& section, const QString& key) const {
    auto s = sections_.constFind(section.toLower());
    if (s == sections_.constEnd())
        return nullptr;
    auto k = s->constFind(key.toLower());
    // The pointer refers into the hash and stays valid only while the object is unchanged.
    return k == s->constEnd() ? nullptr : &*k;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const QString* v = find(section, key);
    return v ? *v : defaultValue;
}

namespace {
// Every character an ASCII digit of the base (Qt's own parsing would also take blanks and a
// second "0x" inside the digits).
bool allDigits(QStringView digits, int base) {
    if (digits.isEmpty())
        return false;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        const bool decimal = u >= '0' && u <= '9';
        const bool hex = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!(decimal || (base == 16 && hex)))
            return false;
    }
    return true;
}
} // namespace

// Takes an optional sign, an optional "0x", then digits only: " -12 " gives -12, "-0x10" gives
// -16, "0x1F" gives 31, and "12a" or "" give no value.
std::optional<int> ParseProfileInteger(const QString& text) {
    const QString t = text.trimmed();
    const bool negative = t.startsWith('-');
    QStringView body = QStringView(t).mid((negative || t.startsWith('+')) ? 1 : 0);
    int base = 10;
    if (body.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        body = body.mid(2);
    }
    if (!allDigits(body, base))
        return std::nullopt;
    bool ok = false;
    // Hex is read as unsigned and cast to int, so hex up to 0xFFFFFFFF is accepted. A decimal
    // value outside int fails toInt and gives no value.
    const int value = base == 16 ? int(body.toUInt(&ok, 16)) : body.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const QString* v = find(section, key);
    if (!v)
        return defaultValue;
    // A present but unparsable value is handled like a missing one.
    return ParseProfileInteger(*v).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    // Any non-zero integer is true. Text such as "true" or "yes" is not a number, so it gives the
    // default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const {
    return sections_.contains(section.toLower());
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return find(section, key) != nullptr;
}
