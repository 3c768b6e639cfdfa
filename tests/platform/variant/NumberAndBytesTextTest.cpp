/*
 * Checks three conversions: FloatToRoundTripText and reading its text back through Variant to the
 * very same double; TDecimal::Parse of decimal text at the qint64 extremes, with its text
 * reproduced exactly; and bytes shown as text one character per byte, which BytesOfText turns back
 * into bytes and refuses when a character is above 0xFF.
 */
#include "variant/Variant.h"

#include <gtest/gtest.h>
#include <limits>

// The round-trip form: the number form where 15 digits give the double back, every digit the
// double needs where they do not.
TEST(Variant, RoundTripTextGivesTheSameDouble) {
    using L = std::numeric_limits<double>;
    struct Case {
        double value;
        const char* text;
    };
    // 0.1 + 0.2 needs 17 digits because 15 would read back as 0.3; 9007199254740993 cannot be held
    // in a double, which stores 9007199254740992.
    const Case cases[] = {
        {100, "100"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {-1234.5, "-1234.5"},
        {1e20, "1E20"},
        {0.00001, "1E-5"},
        {0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
        {9007199254740993.0, "9.007199254740992E15"},
        {L::max(), "1.7976931348623157E308"},
        {L::lowest(), "-1.7976931348623157E308"},
        {L::min(), "2.2250738585072014E-308"},
        {L::denorm_min(), "5E-324"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToRoundTripText(c.value), QString::fromLatin1(c.text)) << c.text;
        // The text must parse back to the same bits, not only print as expected.
        EXPECT_EQ(Variant(FloatToRoundTripText(c.value)).ToDouble(), c.value) << c.text;
    }
}

TEST(Variant, DecimalTextUpToTheBigintExtremes) {
    using L = std::numeric_limits<qint64>;
    struct Case {
        const char* text;
        std::optional<TDecimal> value;
    };
    // The digits after the point set the scale, so the same qint64 bound shows at scales 4 and 18;
    // one past either bound gives nullopt.
    const Case cases[] = {
        {"-922337203685477.5808", TDecimal{L::min(), 4}},
        {"922337203685477.5807", TDecimal{L::max(), 4}},
        {"-9.223372036854775808", TDecimal{L::min(), 18}},
        {"0.999999999999999999", TDecimal{999999999999999999, 18}},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto d = TDecimal::Parse(QString::fromLatin1(c.text));
        EXPECT_EQ(d.has_value(), c.value.has_value()) << c.text;
        if (d && c.value) {
            EXPECT_EQ(*d, *c.value) << c.text;
            // Parse keeps the scale of the text, so ToString reproduces it character for
            // character.
            EXPECT_EQ(d->ToString(), QString::fromLatin1(c.text));
        }
    }
}

TEST(Variant, BytesAsTextOneCharacterPerByte) {
    QByteArray every;
    // Every byte value from 0 to 255 appears once, so each must map to exactly one character.
    for (int i = 0; i < 256; ++i)
        every += char(i);
    const QString text = Variant(every).ToString();
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(BytesOfText(text), every);
    EXPECT_EQ(BytesOfText(QString()), QByteArray());
    // ç and ã are single Latin-1 bytes, 0xE7 and 0xE3.
    EXPECT_EQ(BytesOfText(QStringLiteral("ção")), QByteArray("\xe7\xe3o"));
    // U+0100 and the emoji, a surrogate pair, fall outside one byte, so there are no bytes.
    EXPECT_EQ(BytesOfText(QStringLiteral("a\u0100")), std::nullopt);
    EXPECT_EQ(BytesOfText(QStringLiteral("😀")), std::nullopt);
}
