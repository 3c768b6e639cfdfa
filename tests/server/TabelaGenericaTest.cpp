#include "uTabelaGenerica.h"

#include "core/Exception.h"

#include <gtest/gtest.h>
#include <random>

TEST(TabelaGenerica, Substituir) {
    struct Case {
        QString disso, paraIsso, nisso, expected;
    };
    const Case cases[] = {
        {"ab", "X", "abab", "XX"},
        {"a", "", "aa", "a"},       // the scan stops after as many positions as the input had
        {"", "-", "abc", "---abc"}, // an empty pattern matches at every position
        {"a", "aa", "ab", "aaab"},  // the scan goes on inside inserted text
        {"x", "y", "", ""},
        {"abc", "Z", "ab", "ab"},
        {"aa", "a", "aaaa", "aa"},    // each replacement is scanned again from its second place
        {"aab", "b", "aaabb", "abb"}, // a match after a partial one
        {"ab", "aab", "ab", "aaab"},  // a match inside inserted text, up to n positions
        {"aba", "X", "ababa", "Xba"}, // the overlapping occurrence is gone after the first
        {"b", "", "abbb", "ab"},      // the scan stops after the input's n positions
    };
    for (const Case& c : cases)
        EXPECT_EQ(TBase::Substituir(c.disso, c.paraIsso, c.nisso), c.expected + "\r\n")
            << c.disso.toStdString() << " " << c.nisso.toStdString();
}

// The rule as written: the scan over the changing text, one position at a time.
QString SubstituirAsWritten(const QString& disso, const QString& paraIsso, const QString& Nisso) {
    QString T = Nisso;
    for (qsizetype j = 0; j < Nisso.size(); ++j)
        if (T.mid(j, disso.size()) == disso)
            T = T.left(j) + paraIsso + T.mid(j + disso.size());
    return T + "\r\n";
}

TEST(TabelaGenerica, SubstituirAgreesWithTheRuleOnEveryShortText) {
    std::mt19937 random(13);
    auto text = [&](int maxLength) {
        QString t;
        for (int k = int(random() % (maxLength + 1)); k > 0; --k)
            t += QChar('a' + int(random() % 2));
        return t;
    };
    for (int i = 0; i < 20000; ++i) {
        const QString disso = text(i % 2 ? 3 : 6), paraIsso = text(i % 2 ? 4 : 8),
                      nisso = text(i % 2 ? 9 : 16);
        ASSERT_EQ(TBase::Substituir(disso, paraIsso, nisso),
                  SubstituirAsWritten(disso, paraIsso, nisso))
            << disso.toStdString() << " / " << paraIsso.toStdString() << " / "
            << nisso.toStdString();
    }
}

TEST(TabelaGenerica, SubstituirOnLongTextsAndItsResultLimit) {
    const QString longText(200000, 'a');
    EXPECT_EQ(TBase::Substituir("", "-", longText).size(), 2 * longText.size() + 2);
    EXPECT_EQ(TBase::Substituir(QString(1000, 'a') + 'b', "x", longText), longText + "\r\n");
    EXPECT_EQ(TBase::Substituir("a", "", longText), QString(100000, 'a') + "\r\n");
    // A match at every position, each as long as half the text: every replacement is found
    // again one place further on.
    const QString half(100000, 'a');
    EXPECT_EQ(TBase::Substituir(half, half, longText), longText + "\r\n");
    EXPECT_EQ(TBase::Substituir(half, half + 'a', longText), QString(400000, 'a') + "\r\n");
    EXPECT_EQ(TBase::Substituir(half, half + 'b', longText), half + 'b' + half + "b\r\n");
    // A result that could never be sent back is refused before it is built.
    EXPECT_THROW(TBase::Substituir("", QString(20000, 'x'), QString(20000, 'a')), Exception);
}

TEST(TabelaGenerica, SubstituirCaracteres) {
    EXPECT_EQ(TBase::SubstituirCaracteres("abc", "", "zz"), "zz");
    EXPECT_EQ(TBase::SubstituirCaracteres("abc", "ab", "z"), "abc");
    EXPECT_EQ(TBase::SubstituirCaracteres("a-b-c", "-", "+"), "a+b+c");
    EXPECT_EQ(TBase::SubstituirCaracteres("a-b-c", "-", ""), "abc");
    // Characters without a Windows-1252 form become "?", which can then be replaced too.
    EXPECT_EQ(TBase::SubstituirCaracteres(QStringLiteral("ação€ł"), "x", "y"),
              QStringLiteral("ação€?"));
    EXPECT_EQ(TBase::SubstituirCaracteres(QStringLiteral("ałb"), "?", "_"), "a_b");
    EXPECT_EQ(TBase::SubstituirCaracteres("a.b", ".", QStringLiteral("łx")), "a?b");
}

TEST(TabelaGenerica, NamesBelongToTheInstance) {
    TTabelaGenerica a, b;
    a.setTableName("ENVIO");
    a.setKeyField("ENVCOD");
    EXPECT_EQ(a.TableName(), "ENVIO");
    EXPECT_EQ(a.KeyField(), "ENVCOD");
    EXPECT_TRUE(b.TableName().isEmpty());
    EXPECT_TRUE(a.GeneratorName().isEmpty());
    EXPECT_EQ(a.EChoString(QStringLiteral("TESTE DE CONEXÃO OK!")),
              QStringLiteral("TESTE DE CONEXÃO OK!"));
}
