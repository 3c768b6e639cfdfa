/*
 * Tests the JSON text helpers built around TJSONValue, a nlohmann json value. They cover the fixed
 * 15-significant-digit number form, text per value kind, pair order and repeated names, and
 * numbers kept as their own text. Further tests cover UTF-8 checking, the nesting bound,
 * independence from the numeric locale, byte counts made without writing, and detection of
 * repeated names. Most checks round-trip: build or parse a value, write it with JsonToUtf8, parse
 * it again, and compare the bytes.
 */
#include "json/JsonText.h"
#include "core/Exception.h"
#include "variant/Variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <iterator>
#include <random>
#include <string>

TEST(JsonText, NumberFormTable) {
    struct Case {
        double value;
        const char* text;
    };
    // Rules the rows show: at most 15 significant digits, rounded. Exponent form, with no plus
    // sign or leading zeros, is used from 16 integer digits up or below 0.0001. Negative zero
    // prints "0". For 9999999999999999, rounding to 15 digits gives 1.00000000000000 with exponent
    // 16, written "1E16".
    const Case cases[] = {
        {100, "100"},
        {12.5, "12.5"},
        {1234.5, "1234.5"},
        {-0.05, "-0.05"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"}, // 15 significant digits hide the binary error
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"}, // rounded, not cut
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},               // 16 integer digits: exponent form
        {9999999999999999.0, "1E16"}, // rounding carries into the exponent
        {1e20, "1E20"},
        {-1.5e20, "-1.5E20"},
        {1.23456789012345678e25, "1.23456789012346E25"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {0, "0"},
        {-0.0, "0"},
        {1e308, "1E308"},
        {5e-324, "4.94065645841247E-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToText(c.value), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(JsonNumberText(c.value), QString::fromLatin1(c.text)) << c.text;
        // Written into JSON text and read back, the number keeps its text.
        TJSONValue obj = {{"N", c.value}};
        QByteArray text = JsonToUtf8(obj);
        EXPECT_EQ(text, QByteArray("{\"N\":") + c.text + "}");
        // Parsing the written text and asking for the number's text gives the same digits, so the
        // parsed value keeps that form.
        EXPECT_EQ(JsonValueText(JsonParse(text)["N"]), QString::fromLatin1(c.text)) << c.text;
    }
    // NaN has no JSON number form and is written as null.
    EXPECT_EQ(JsonToUtf8(TJSONValue(std::nan(""))), "null");
    // The library's own form differs, which is why the record JSON does not use it.
    EXPECT_EQ(TJSONValue(100.0).dump(), "100.0");
    EXPECT_EQ(TJSONValue(1e20).dump(), "1e+20");
}

// Strings come back raw, with no quotes and with escapes resolved, including an embedded NUL. The
// unsigned 64-bit maximum stays exact. A non-integer like 12.50 keeps its trailing zero, null
// gives empty text, and objects and arrays throw.
TEST(JsonText, ValueTextByKind) {
    TJSONValue v =
        JsonParse(R"({"S":"Ação ' \" \\ \u0000x","I":42,"U":18446744073709551615,"NEG":-7,
        "F":12.50,"E":1e-7,"Z":null,"T":true,"O":{},"A":[]})");
    EXPECT_EQ(JsonValueText(v["S"]), QString::fromUtf8("Ação ' \" \\ ") + QChar(0) + 'x');
    EXPECT_EQ(JsonValueText(v["I"]), "42");
    EXPECT_EQ(JsonValueText(v["U"]), "18446744073709551615");
    EXPECT_EQ(JsonValueText(v["NEG"]), "-7");
    EXPECT_EQ(JsonValueText(v["F"]), "12.50"); // the number's own text
    EXPECT_EQ(JsonValueText(v["E"]), "1e-7");
    EXPECT_EQ(JsonValueText(v["Z"]), "");
    EXPECT_EQ(JsonValueText(v["T"]), "true");
    EXPECT_THROW(JsonValueText(v["O"]), Exception);
    EXPECT_THROW(JsonValueText(v["A"]), Exception);
}

TEST(JsonText, PairOrderAndTextRoundTrip) {
    // Keys are written in the order they were assigned, not sorted, so ALFA comes last. The output
    // has no blanks, raw UTF-8 for ã, escapes for the quotes and the newline but not the
    // apostrophe, and the double 2.0 as "2".
    TJSONValue rec;
    rec["CODIGO"] = QStringLiteral("42");
    rec["VALOR"] = 1234.5;
    rec["NOME"] = QStringLiteral("Jo\u00e3o \"O'Brien\"\n");
    rec["OBS"] = nullptr;
    rec["ITENS"] = {{"FK_FIELDNAME", "CODIGO"},
                    {"PK_FIELDNAME", "ITEM"},
                    {"GENERATOR", ""},
                    {"DATA", TJSONValue::array({{{"ITEM", "1"}, {"QTD", 2.0}}})}};
    rec["ALFA"] = QStringLiteral("last");
    const QByteArray text = JsonToUtf8(rec);
    EXPECT_EQ(
        text,
        QByteArray(R"({"CODIGO":"42","VALOR":1234.5,"NOME":"Jo)") + "\xc3\xa3" +
            R"(o \"O'Brien\"\n","OBS":null,"ITENS":{"FK_FIELDNAME":"CODIGO","PK_FIELDNAME":"ITEM","GENERATOR":"","DATA":[{"ITEM":"1","QTD":2}]},"ALFA":"last"})");
    TJSONValue back = JsonParse(text);
    // Writing the parsed value again reproduces the bytes, JsonToString gives the same text as a
    // QString, and the first key after parsing is still CODIGO.
    EXPECT_EQ(JsonToUtf8(back), text);
    EXPECT_EQ(JsonToString(back), QString::fromUtf8(text));
    EXPECT_EQ(back.begin().key(), "CODIGO");
    EXPECT_EQ(back["NOME"].get<QString>(), rec["NOME"].get<QString>());
}

TEST(JsonText, NumbersKeepTheirOwnText) {
    // Integers that fit 64 bits are integers; every other number keeps its text, digit for
    // digit, so no value goes through a double.
    struct Case {
        const char* text;
        bool exact; // kept as its text
    };
    // The exact flag is false only for integers that fit a signed or unsigned 64-bit type. Every
    // other number is kept as its text, even 0.0, 0e0 and exponents a double cannot hold.
    const Case cases[] = {
        {"12345678901234.5678", true}, // 18 digits
        {"-922337203685477.5808", true},
        {"0.999999999999999999", true},
        {"1234567890123456.78", true},
        {"12.50", true},
        {"1e-7", true},
        {"-1.5E+20", true},
        {"4.94065645841247E-324", true},
        {"1e-400", true},
        {"0.0", true},
        {"1e400", true}, // past a double's range: the number form has no limit
        {"-1.5E+99999", true},
        {"0e0", true},
        {"123456789012345", false},
        {"-9223372036854775808", false},
        {"18446744073709551615", false},
    };
    // 400-digit numbers, too long for any numeric type, still come back digit for digit.
    const std::string many(400, '7');
    const std::string longNumbers[] = {many, "-" + many + "." + many, "0." + many + "e-400"};
    for (const std::string& t : longNumbers) {
        const QByteArray text = QByteArray("[") + t.c_str() + "]";
        EXPECT_EQ(JsonValueText(JsonParse(text)[0]), QString::fromStdString(t));
    }
    // Next to one another, and next to numbers read as usual.
    const QByteArray mixed = R"({"A":1e400,"B":0e0,"C":[2.5,-1e999,0e0,7],"D":"1e999"})";
    // Exact numbers sit among ordinary ones and a string that looks like a number, and the whole
    // text is rewritten byte for byte.
    EXPECT_EQ(JsonToUtf8(JsonParse(mixed)), mixed);
    for (const Case& c : cases) {
        const QByteArray text = QByteArray("{\"N\":") + c.text + "}";
        const TJSONValue v = JsonParse(text);
        EXPECT_EQ(JsonIsExactNumber(v["N"]), c.exact) << c.text;
        EXPECT_EQ(JsonValueText(v["N"]), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(JsonToUtf8(v), text) << c.text;
    }
    // Built in code: an exact decimal is written with all its digits, as a number.
    const TJSONValue rec = {{"V", JsonExactNumber(QStringLiteral("-0.000000000000000001"))},
                            {"D", {{"DATA", {{{"Q", JsonExactNumber(QStringLiteral("100"))}}}}}}};
    const QByteArray written = R"({"V":-0.000000000000000001,"D":{"DATA":[{"Q":100}]}})";
    EXPECT_EQ(JsonToUtf8(rec), written);
    EXPECT_EQ(JsonToUtf8(JsonParse(written)), written);
    // Only the JSON number grammar is accepted: empty text, a decimal comma, a leading zero, a
    // bare dot on either side, a lone sign or exponent, a plus sign, a trailing blank and NaN all
    // throw.
    for (const char* bad : {"", "1,5", "01", "1.", ".5", "-", "1e", "+1", "1 ", "NaN"})
        EXPECT_THROW(JsonExactNumber(QString::fromLatin1(bad)), Exception) << bad;
}

TEST(JsonText, RepeatedNamesAreKeptInOrder) {
    // Duplicates are kept at every level, and "A" and "a" are different names; the lookup returns
    // 1, the first A, not 3.
    const QByteArray text = R"({"A":1,"a":2,"A":3,"B":{"X":1,"X":[2]}})";
    const TJSONValue v = JsonParse(text);
    QStringList names;
    for (auto it = v.begin(); it != v.end(); ++it)
        names << QString::fromStdString(it.key());
    EXPECT_EQ(names, QStringList({"A", "a", "A", "B"}));
    EXPECT_EQ(v["A"], 1); // a lookup finds the first
    EXPECT_EQ(JsonToUtf8(v), text);
}

TEST(JsonText, EveryCodeUnitUpTo255SurvivesTextForm) {
    QString password;
    // Code units 0 to 255, NUL and control characters included, survive the trip through UTF-8
    // text.
    for (int i = 0; i < 256; ++i)
        password += QChar(i);
    TJSONValue v = {{"DSPassword", password}};
    EXPECT_EQ(JsonParse(JsonToUtf8(v))["DSPassword"].get<QString>(), password);
}

TEST(JsonText, InvalidInput) {
    // Invalid UTF-8 is refused, never replaced.
    for (const char* bad : {"{\"A\":\"x\xff\xc3y\"}", "[\"\xc3\"]", "{\"\xed\xa0\x80\":1}"}) {
        try {
            JsonParse(QByteArray(bad));
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, QStringLiteral("Mensagem recusada: o texto não é UTF-8 válido"));
        }
    }
    // A leading byte-order mark is a character of a value or a name, and comes back written.
    const TJSONValue bom = JsonParse(QByteArray("{\"\xef\xbb\xbfK\":\"\xef\xbb\xbf\xef\xbb\xbf"
                                                "abc\",\"K\":\"\xef\xbb\xbf\"}"));
    EXPECT_EQ(bom.size(), 2u);
    EXPECT_EQ(bom["\xef\xbb\xbfK"].get<QString>(), QStringLiteral("\uFEFF\uFEFFabc"));
    EXPECT_EQ(bom["K"].get<QString>(), QStringLiteral("\uFEFF"));
    EXPECT_EQ(JsonToString(bom),
              QStringLiteral("{\"\uFEFFK\":\"\uFEFF\uFEFFabc\",\"K\":\"\uFEFF\"}"));
    EXPECT_EQ(JsonValueText(bom["K"]), QStringLiteral("\uFEFF"));
    // A string with invalid UTF-8 built in code is written with replacement characters.
    EXPECT_EQ(JsonToUtf8(TJSONValue(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
    // Each malformed text, from empty input to a lone high-surrogate escape, throws a message
    // starting with "JSON inválido".
    for (const char* bad :
         {"", "{", "{\"A\":}", "[1,]", "{'A':1}", "nul", "1e", "01", "\"\\ud800\""}) {
        try {
            JsonParse(QByteArray(bad));
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.startsWith("JSON inválido")) << e.what();
        }
    }
    // Nesting is bounded (copying a value recurses per level); brackets in strings are text.
    const QByteArray deep = QByteArray(1001, '[') + QByteArray(1001, ']');
    EXPECT_THROW(JsonParse(deep), Exception);
    const QByteArray deepest = QByteArray(1000, '[') + QByteArray(1000, ']');
    EXPECT_NO_THROW(TJSONValue(JsonParse(deepest)));
    // The brackets inside the string do not count as nesting: 5000 brackets plus a backslash, a
    // quote and a brace give 5003 characters.
    const QByteArray inText = R"([")" + QByteArray(5000, '[') + R"(\\\"{"])";
    EXPECT_EQ(JsonParse(inText)[0].get<QString>().size(), 5003);
}

TEST(JsonText, NumberFormIgnoresTheNumericLocale) {
    // A program takes its numeric locale from the environment (QCoreApplication sets it), and
    // a Brazilian one writes a decimal comma through printf.
    struct Restore {
        // setlocale's result is copied into a std::string because later setlocale calls may
        // overwrite that buffer. The destructor puts the locale back so later tests are not
        // affected.
        std::string name = std::setlocale(LC_NUMERIC, nullptr);
        ~Restore() { std::setlocale(LC_NUMERIC, name.c_str()); }
    } restore;
    bool comma = false;
    // The empty name takes the locale from the environment; the test is skipped when no candidate
    // gives a decimal comma.
    for (const char* name : {"pt_BR.UTF-8", "pt_BR.utf8", "de_DE.UTF-8", ""})
        if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') {
            comma = true;
            break;
        }
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Under a comma locale, plain and exponent forms still use a dot.
    EXPECT_EQ(FloatToText(100), QStringLiteral("100"));
    EXPECT_EQ(FloatToText(-12.5), QStringLiteral("-12.5"));
    EXPECT_EQ(JsonToUtf8({{"N", 1.5e20}}), QByteArray(R"({"N":1.5E20})"));
    // The parser hands a number's token with the locale's decimal point; its text keeps ".".
    EXPECT_EQ(JsonValueText(JsonParse(R"([12345678901234.5678])")[0]),
              QStringLiteral("12345678901234.5678"));
}

// What a reply would take on the wire, counted without writing it.
TEST(JsonText, SizesAreCountedWithoutWriting) {
    // Units that each escape or encode differently: escaped characters, control characters, 1 to 4
    // UTF-8 bytes, lone surrogate halves and U+FFFD.
    const QString units[] = {"a",
                             "\"",
                             "\\",
                             "/",
                             QStringLiteral("\u007f"),
                             "\n",
                             "\t",
                             "\r",
                             QString(QChar(0)),
                             QString(QChar(1)),
                             "é",
                             "€",
                             "😀",
                             QString(QChar(0xD800)), // a lone half
                             QString(QChar(0xDC00)),
                             QStringLiteral("\uFFFD")};
    // The fixed seed makes the same 3000 strings on every run, each of 0 to 11 units.
    std::mt19937 random(26);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        for (int k = int(random() % 12); k > 0; --k)
            text += units[random() % std::size(units)];
        // A quarter of the strings are cut at a random point, which may split the emoji's
        // surrogate pair.
        if (random() % 4 == 0) // a pair cut in two
            text = text.left(int(random() % (text.size() + 1)));
        // Fed one QChar at a time, the counter must predict the byte size of the written string,
        // quotes and escapes included.
        TJsonStringSize counted;
        for (QChar c : text)
            counted.Add(c);
        const TJSONValue value = text;
        ASSERT_EQ(value.get_ref<const std::string&>(), text.toStdString()); // as Qt writes it
        // JsonToUtf8 matches the library's compact dump with non-ASCII left raw and invalid bytes
        // replaced.
        ASSERT_EQ(JsonToUtf8(value).toStdString(),
                  value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        ASSERT_EQ(counted.Size(), JsonToUtf8(value).size()) << text.toStdString();
        ASSERT_EQ(JsonUtf8Size(value), JsonToUtf8(value).size()) << text.toStdString();
    }
    // The reply mixes every kind: an exact decimal, the unsigned maximum, an empty object and
    // array, a name with a newline, and a string with a bad byte.
    const TJSONValue reply = {{"jsonrpc", "2.0"},
                              {"id", 17},
                              {"result",
                               {{"A", 1.5},
                                {"B", JsonExactNumber("-0.000000000000000001")},
                                {"C", {nullptr, true, -9, 18446744073709551615ull, "x\"y"}},
                                {"D", TJSONValue::object()},
                                {"E", TJSONValue::array()},
                                {"F\n", std::string("a\xff")}}}};
    EXPECT_EQ(JsonUtf8Size(reply), JsonToUtf8(reply).size());
}

TEST(JsonText, RepeatedNames) {
    const auto repeated = [](const char* text, Qt::CaseSensitivity cs) {
        // The result is the later name and the earlier one it repeats, as in "clinome|CliNome".
        // The test expects a case-insensitive match of "straße" and "STRASSE". Only top-level
        // names are compared, and an array gives none.
        const auto r = JsonRepeatedName(JsonParse(text), cs);
        return r ? r->first + "|" + r->second : QString();
    };
    EXPECT_EQ(repeated(R"({"id":1,"method":"x","id":2})", Qt::CaseSensitive), "id|id");
    EXPECT_EQ(repeated(R"({"id":1,"ID":2,"Id":3})", Qt::CaseSensitive), "");
    EXPECT_EQ(repeated(R"({"CLICOD":1,"CliNome":2,"clinome":3})", Qt::CaseInsensitive),
              "clinome|CliNome");
    EXPECT_EQ(repeated(R"({"STRASSE":1,"straße":2})", Qt::CaseInsensitive), "straße|STRASSE");
    EXPECT_EQ(repeated(R"({"A":{"X":1,"X":2}})", Qt::CaseSensitive), ""); // one level only
    EXPECT_EQ(repeated(R"([1,1])", Qt::CaseSensitive), "");
}
