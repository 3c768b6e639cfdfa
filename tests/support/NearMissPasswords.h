#pragma once
// Stored and typed passwords that differ only slightly, for the sign-in checks: a blank-padding
// comparison of the enciphered texts takes several of them for equal. Plain texts are built by
// deciphering chosen enciphered texts, so that the stored ones end in 0x20 and hold NUL and units
// from 0x80 to 0x9F. No plain text starts or ends with a character at or below the blank.
#include "Criptograph.h"

#include <QList>
#include <QString>
#include <QStringList>

struct PasswordCase {
    QString stored;
    QString typed;
    bool accepted;
    const char* what;
};

inline QString PlainOfEnciphered(std::initializer_list<char16_t> units) {
    return TCriptograph::Decrypt(QString::fromUtf16(units.begin(), qsizetype(units.size())), 4802);
}

inline QList<PasswordCase> NearMissPasswords() {
    const QString blankEnd = PlainOfEnciphered({0x41, 0x00, 0x85, 0x9F, 0x80, 0x20});
    const QString twoBlanks = PlainOfEnciphered({0x41, 0x81, 0x9C, 0x20, 0x20});
    const QString nul = PlainOfEnciphered({0x4E, 0x91, 0x00, 0x8A, 0x20});
    return {
        {"segredo", "segredo", true, "exact"},
        {"senha3", "senha3", true, "exact, enciphered ends in 0x20"},
        {blankEnd, blankEnd, true, "exact, NUL and 0x80-0x9F, ends in 0x20"},
        {twoBlanks, twoBlanks, true, "exact, ends in two 0x20"},
        {nul, nul, true, "exact, NUL inside"},
        {"senha3", "senha", false, "typed lacks the unit enciphered as 0x20"},
        {"senha", "senha3", false, "typed adds a unit enciphered as 0x20"},
        {"segredoU", "segredo", false, "typed lacks the unit enciphered as 0x20"},
        {"segredo", "segredoU", false, "typed adds a unit enciphered as 0x20"},
        {blankEnd, blankEnd.chopped(1), false, "one shorter, NUL and 0x80-0x9F"},
        {blankEnd.chopped(1), blankEnd, false, "one longer, NUL and 0x80-0x9F"},
        {twoBlanks, twoBlanks.chopped(2), false, "two shorter"},
        {nul, nul.left(2), false, "up to the NUL"},
        {"segredo", "segredx", false, "last character differs"},
        {"segredo", "segredo1", false, "one character more"},
        {"segredo", "segred", false, "one character less"},
        {"segredo", "Segredo", false, "letter case"},
        {"SEGREDO", "segredo", false, "letter case"},
        // The key update scrambles every unit after the first difference, so only a difference
        // in the last unit shows whether the comparison of the enciphered texts ignores case.
        {"segredo", "segredO", false, "letter case of the last character"},
        {"segredO", "segredo", false, "letter case of the last character"},
    };
}

// New passwords that Logar could never match as typed (blank or control character at an end,
// or empty), and some that it must.
inline QStringList UnsignablePasswords() {
    return {"", " ", "   ", " abc", "abc ", "\tabc", "abc\t"};
}
inline QStringList SignablePasswords(int maxLength) {
    QStringList senhas = {"a b", "x", QString(maxLength, 'z')};
    for (const PasswordCase& c : NearMissPasswords())
        if (c.accepted)
            senhas << c.stored;
    return senhas;
}
