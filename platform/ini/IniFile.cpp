#include "IniFile.h"

#include <QFile>
#include <QTextStream>

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    QHash<QString, QString>* current = nullptr;
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            qsizetype end = line.indexOf(']');
            QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed().toLower();
            current = &sections_[name];
            continue;
        }
        qsizetype eq = line.indexOf('=');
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
    return k == s->constEnd() ? nullptr : &*k;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const QString* v = find(section, key);
    return v ? *v : defaultValue;
}

std::optional<int> ParseProfileInteger(const QString& text) {
    QString t = text.trimmed();
    bool ok = false;
    int value = 0;
    bool negative = t.startsWith('-');
    QString body = (negative || t.startsWith('+')) ? t.mid(1) : t;
    if (body.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = int(body.mid(2).toUInt(&ok, 16));
    else if (!body.isEmpty() && body[0].isDigit())
        value = body.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const QString* v = find(section, key);
    if (!v)
        return defaultValue;
    return ParseProfileInteger(*v).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const {
    return sections_.contains(section.toLower());
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return find(section, key) != nullptr;
}
