/*
 * Tests TDecimal, a count of Units at a Scale whose value is Units times ten to the minus Scale:
 * Rescaled, which rounds half away from zero and gives nothing when the result leaves 64 bits,
 * value equality across scales, text and double forms, and TDecimalText::Read, which rounds text
 * of any length to a scale or refuses it with a status. The cases sit at the qint64 extremes and
 * at scale distances far beyond what a power of ten in 64 bits can hold.
 */
#include "variant/Variant.h"

#include <gtest/gtest.h>
#include <limits>

namespace {
// Lowest has no positive counterpart in qint64, so any path that negates it would overflow.
constexpr qint64 Lowest = std::numeric_limits<qint64>::min();
constexpr qint64 Highest = std::numeric_limits<qint64>::max();
} // namespace

// Any scale difference, in both directions, and the lowest units: no division by a power of ten
// that overflowed, no negation of the lowest value.
TEST(Decimal, RescaledRoundsHalfAwayFromZeroAtAnyDistance) {
    // One Rescaled case: the value, the target scale, and the expected units, or nullopt when the
    // rescaled value does not fit 64 bits.
    struct Case {
        TDecimal from;
        int scale;
        std::optional<qint64> units;
    };
    // Worked case: Lowest at scale 3 is -9223372036854775.808, which rounds to
    // -9223372036854775.81, units -922337203685477581. At the end, 922337203685477581 at scale 1
    // would be 9223372036854775810, past Highest's ...807, so there is no result.
    const Case cases[] = {
        {{1, 70}, 2, 0},                       // "0." followed by 69 zeros and a 1
        {{-1, 70}, 2, 0},                      // and no "-0"
        {{5, 1}, 0, 1},                        // half away from zero
        {{-5, 1}, 0, -1},                      //
        {{-4999999999999999999, 19}, 0, 0},    // just under a half
        {{5000000000000000000, 19}, 0, 1},     // a half, 19 places down
        {{Lowest, 3}, 2, -922337203685477581}, // -9223372036854775.808
        {{Lowest, 19}, 0, -1},                 // -0.92...
        {{Lowest, 20}, 0, 0},                  //
        {{Lowest, 400}, 2, 0},                 //
        {{Highest, 18}, 0, 9},                 //
        {{Lowest, 0}, 0, Lowest},              //
        {{Lowest, 0}, 1, std::nullopt},        // past 64 bits
        {{1, 0}, 18, 1000000000000000000},     //
        {{1, 0}, 19, std::nullopt},            //
        {{-1, 0}, 400, std::nullopt},          //
        {{0, 0}, 400, 0},                      // zero fits any scale
        {{Highest, 0}, 0, Highest},            //
        {{922337203685477580, 0}, 1, 9223372036854775800},
        {{922337203685477581, 0}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = c.from.Rescaled(c.scale);
        // The streamed text names the failing case; a result where none was expected, or none
        // where one was, fails here.
        EXPECT_EQ(r.has_value(), c.units.has_value()) << c.from.ToString().toStdString();
        // Units are compared only when both sides have a value; a mismatch in presence has already
        // failed above.
        if (r && c.units)
            EXPECT_EQ(r->Units, *c.units) << c.from.ToString().toStdString() << " " << c.scale;
    }
}

TEST(Decimal, EqualityAndTextAtAnyScale) {
    // Equality compares values, not representations: 1000000000000000000 at scale 18 is 1.
    EXPECT_EQ((TDecimal{1, 0}), (TDecimal{1000000000000000000, 18}));
    EXPECT_EQ((TDecimal{0, 0}), (TDecimal{0, 70}));
    EXPECT_EQ((TDecimal{Lowest, 4}), (TDecimal{Lowest, 4}));
    // 1 at scale 40 is 10 to the -40, not 1, and must not compare equal through a scale difference
    // that no 64-bit power of ten reaches.
    EXPECT_FALSE((TDecimal{1, 0}) == (TDecimal{1, 40}));
    EXPECT_FALSE((TDecimal{Lowest, 0}) == (TDecimal{Highest, 0}));
    EXPECT_EQ((TDecimal{Lowest, 0}).ToString(), "-9223372036854775808");
    // Lowest at scale 20 needs a leading zero after the point, because it has only 19 digits.
    EXPECT_EQ((TDecimal{Lowest, 20}).ToString(), "-0.09223372036854775808");
    EXPECT_EQ((TDecimal{-120, 70}).ToString(), "-0." + QString(67, '0') + "12");
    // A negative scale multiplies: 5 at scale -2 is 500.
    EXPECT_EQ((TDecimal{5, -2}).ToString(), "500");
    EXPECT_EQ((TDecimal{Lowest, 18}).ToDouble(), -9.223372036854775808);
}

// Numbers as text of any length, rounded as Firebird rounds what it reads (the values agree with
// "cast('<text>' as numeric(18, <scale>))" on the server), or refused with the reason.
TEST(Decimal, TextOfAnyLengthIsRoundedOrRefused) {
    using S = TDecimalText;
    // One Read case: the text, the target scale, the expected status, and the expected text of the
    // value when the status is Ok.
    struct Case {
        QString text;
        int scale;
        S::TStatus status;
        QString value = {}; // when Ok
    };
    // Seventy zeros give fractions far longer than any 64-bit count of units can carry.
    const QString zeros70(70, '0');
    // Worked case: 70 zeros then 5 at scale 70 puts the 5 in the 71st place, so it rounds up to a
    // 1 in the 70th place. "0.9223372036854775808" has 19 digits whose count exceeds Highest, so
    // it is refused as TooManyDigits, while the negative form fits down to Lowest.
    const Case cases[] = {
        // long fractions
        {"0.000000000000000000001", 2, S::Ok, "0"},
        {"-0.000000000000000000001", 2, S::Ok, "0"},
        {"0." + zeros70, 2, S::Ok, "0"},
        {"-0." + QString(62, '0'), 4, S::Ok, "0"},
        {"0." + zeros70 + "5", 71, S::Ok, "0." + zeros70 + "5"},
        {"0." + zeros70 + "5", 70, S::Ok, "0." + zeros70.left(69) + "1"},
        {"0.0049999999999999999", 2, S::Ok, "0"},
        {"0.005", 2, S::Ok, "0.01"},
        {"-0.005", 2, S::Ok, "-0.01"},
        {"0.1234567890123456789", 2, S::Ok, "0.12"},
        {"1234.5678901234567890123456789", 2, S::TooManyDigits},
        {"0.12345678901234567891", 2, S::TooManyDigits},
        {"1." + QString(40, '0'), 2, S::Ok, "1"}, // zeros at the end change nothing
        {"0.9223372036854775807", 18, S::Ok, "0.922337203685477581"},
        {"0.9223372036854775808", 2, S::TooManyDigits},
        {"-0.9223372036854775808", 2, S::Ok, "-0.92"},
        // many integer digits
        {"9223372036854775807", 0, S::Ok, "9223372036854775807"},
        {"-9223372036854775808", 0, S::Ok, "-9223372036854775808"},
        {"9223372036854775808", 0, S::OutOfRange},
        {"9223372036854775807.4", 0, S::TooManyDigits},
        {"9223372036854775807.5", 0, S::OutOfRange},
        {"92233720368547758.07", 2, S::Ok, "92233720368547758.07"},
        {"-92233720368547758.08", 2, S::Ok, "-92233720368547758.08"},
        {"92233720368547758.075", 2, S::OutOfRange},
        {"-92233720368547758.085", 2, S::OutOfRange},
        {"922337203685477.5808", 4, S::OutOfRange},
        {"922337203685477.5808", 2, S::TooManyDigits},
        {QString(400, '9'), 0, S::OutOfRange},
        {"-" + QString(400, '1') + ".5", 2, S::OutOfRange},
        {"00000000000000000000000000000000000000000001.5", 0, S::Ok, "2"},
        // exponents
        {"-9223372036854775808e-3", 2, S::Ok, "-9223372036854775.81"},
        {"9223372036854775807E-3", 2, S::Ok, "9223372036854775.81"},
        {"1e3", 2, S::Ok, "1000"},
        {"1E+18", 0, S::Ok, "1000000000000000000"},
        {"1e19", 0, S::OutOfRange},
        {"5e-3", 2, S::Ok, "0.01"},
        {"-1.5e-400", 2, S::Ok, "0"},
        {"1.5e400", 2, S::OutOfRange},
        {"0e99999999999999999999", 2, S::Ok, "0"},
        {"123e-2", 2, S::Ok, "1.23"},
        {"9.5e-18", 18, S::Ok, "0.00000000000000001"},
        // forms Firebird reads, and text that is no number
        {" +2.5 ", 0, S::Ok, "3"},
        {"-2.5", 0, S::Ok, "-3"},
        {".5", 0, S::Ok, "1"},
        {"5.", 0, S::Ok, "5"},
        {"1.e2", 0, S::Ok, "100"},
        {"-0", 2, S::Ok, "0"},
        {"", 2, S::NotANumber},
        {"-", 2, S::NotANumber},
        {".", 2, S::NotANumber},
        {".e2", 2, S::NotANumber},
        {"1e", 2, S::NotANumber},
        {"1e+", 2, S::NotANumber},
        {"1.2.3", 2, S::NotANumber},
        {"1,5", 2, S::NotANumber},
        {"- 1", 2, S::NotANumber},
        {"+-1", 2, S::NotANumber},
        {"doze", 2, S::NotANumber},
        {"0x10", 2, S::NotANumber},
    };
    for (const Case& c : cases) {
        const S r = S::Read(c.text, c.scale);
        // Texts are cut to 50 characters in messages, since some cases are 400 characters long.
        const std::string shown = c.text.left(50).toStdString() + " @" + std::to_string(c.scale);
        EXPECT_EQ(r.Status, c.status) << shown;
        if (r.Status == S::Ok && c.status == S::Ok) {
            EXPECT_EQ(r.Value.ToString(), c.value) << shown;
            // The value keeps the requested scale even where its text drops trailing zeros, as in
            // "1" at scale 2.
            EXPECT_EQ(r.Value.Scale, c.scale) << shown;
        }
    }
}
