#pragma once
// Profile reader with the rules the system's configuration files expect: section and key
// names without regard to case, values cut to 2047 characters, integers in decimal or after
// "0x" in hexadecimal, and a switch that is on for any non-zero integer. Qt's settings class
// differs (case-sensitive keys, commas split values, backslash escapes), hence this reader.
#include <QHash>
#include <QString>
#include <optional>

class TIniFile {
public:
    explicit TIniFile(const QString& fileName); // a missing or unreadable file reads as empty

    const QString& FileName() const { return fileName_; }
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    static constexpr int MaxValueLength = 2047;

private:
    const QString* find(const QString& section, const QString& key) const;

    QString fileName_;
    QHash<QString, QHash<QString, QString>> sections_; // lower-case names
};

// Parses an integer as the profile reader does; nullopt when the text is not one.
std::optional<int> ParseProfileInteger(const QString& text);
