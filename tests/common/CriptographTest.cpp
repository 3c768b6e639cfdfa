/*
 * Tests TCriptograph's static Encrypt and Decrypt, and its property object. It checks round trips
 * for every unit 0..255 at several lengths and keys, known outputs for key 4802, and the low-byte
 * rule for units above 0xFF. It also checks how setting the plain text, the key or the enciphered
 * text updates the other properties.
 */
#include "Criptograph.h"

#include <gtest/gtest.h>

namespace {
// Builds the 256 units 0..255 in order, so left(len) and the rotations below give texts built from
// every unit value.
QString allUnits() {
    QString s;
    for (int c = 0; c < 256; ++c)
        s += QChar(c);
    return s;
}
} // namespace

TEST(Criptograph, RoundTripsEveryTextOfUnitsUpTo255) {
    const QString all = allUnits();
    for (int len : {0, 1, 2, 17, 256}) {
        QString text = all.left(len);
        // Keys 0 and 65535 are the ends of the quint16 range. For every key the output must keep
        // the length of the text and stay within 0..255.
        for (quint16 key : {quint16(0), quint16(4802), quint16(65535)}) {
            QString enc = TCriptograph::Encrypt(text, key);
            ASSERT_EQ(enc.size(), text.size());
            for (QChar c : enc)
                ASSERT_LE(c.unicode(), 255);
            EXPECT_EQ(TCriptograph::Decrypt(enc, key), text) << "length " << len << " key " << key;
        }
    }
    // Every unit in every position: rotate the alphabet.
    for (int shift = 0; shift < 256; shift += 37) {
        // Each shift by 37 moves every unit to a new position, so the rolling key meets each unit
        // value at several positions.
        QString text = all.mid(shift) + all.left(shift);
        EXPECT_EQ(TCriptograph::Decrypt(TCriptograph::Encrypt(text, 4802), 4802), text);
    }
}

TEST(Criptograph, KnownValueAndLowByteRuleAboveFF) {
    // First unit: 'A' (0x41) XOR high byte of 4802 (0x12C2 -> 0x12) = 0x53.
    EXPECT_EQ(TCriptograph::Encrypt(QStringLiteral("A"), 4802), QStringLiteral("S"));
    // Units above 0xFF keep only their low byte: 0x0141 becomes 0x41 and 0x20AC becomes 0xAC, so
    // the wide text enciphers exactly like the narrowed one.
    QString wide = QString(QChar(0x0141)) + QChar(0x20AC) + QStringLiteral("x");
    QString expected = QString(QChar(0x41)) + QChar(0xAC) + QStringLiteral("x");
    EXPECT_EQ(TCriptograph::Decrypt(TCriptograph::Encrypt(wide, 4802), 4802), expected);
    EXPECT_EQ(TCriptograph::Encrypt(wide, 4802), TCriptograph::Encrypt(expected, 4802));
}

TEST(Criptograph, KnownVectorThroughTheKeyUpdate) {
    // Every unit after the first depends on the rolling key update.
    const char16_t units[] = {0x61, 0xC0, 0xD4, 0xE4, 0x14, 0xDA, 0x42};
    const QString enciphered = QString::fromUtf16(units, 7);
    EXPECT_EQ(TCriptograph::Encrypt(QStringLiteral("segredo"), 4802), enciphered);
    EXPECT_EQ(TCriptograph::Decrypt(enciphered, 4802), QStringLiteral("segredo"));
}

TEST(Criptograph, Properties) {
    TCriptograph c;
    // A default object has key 0 and empty texts.
    EXPECT_EQ(c.Key(), 0);
    EXPECT_TRUE(c.StrNormal().isEmpty());
    EXPECT_TRUE(c.StrEncrypt().isEmpty());

    c.SetStrNormal(QStringLiteral("segredo"));
    EXPECT_EQ(c.StrEncrypt(), TCriptograph::Encrypt(QStringLiteral("segredo"), 0));
    c.SetKey(4802); // re-enciphers the current plain text
    EXPECT_EQ(c.StrNormal(), QStringLiteral("segredo"));
    EXPECT_EQ(c.StrEncrypt(), TCriptograph::Encrypt(QStringLiteral("segredo"), 4802));

    // Setting the enciphered text decrypts it with the current key 4802 to fill StrNormal.
    QString stored = TCriptograph::Encrypt(QStringLiteral("outra"), 4802);
    c.SetStrEncrypt(stored); // kept as written, plain text replaced
    EXPECT_EQ(c.StrEncrypt(), stored);
    EXPECT_EQ(c.StrNormal(), QStringLiteral("outra"));
}
