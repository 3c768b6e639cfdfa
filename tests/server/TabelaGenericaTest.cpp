#include "uTabelaGenerica.h"

#include "core/Exception.h"

#include <functional>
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
    // Replacing inside each replacement, position after position: the same piece of it stays
    // behind each time.
    const qsizetype n = 2'000'000;
    EXPECT_EQ(TBase::Substituir("a", "aab", QString(n, 'a')),
              QString(n - 1, 'a') + "aab" + QString(n - 1, 'b') + QString(n - 1, 'a') + "\r\n");
}

// A result goes back in one message: one whose UTF-8 form would pass the message limit is
// refused before it is built, counted in bytes as it would travel (two for "é", six for an
// escaped control character), not in characters.
TEST(TabelaGenerica, ResultsPastTheMessageLimitAreRefused) {
    const QString limit = QStringLiteral(" de 67107840 bytes de uma mensagem");
    const QString as(32000, 'a');
    auto refusal = [](const std::function<QString()>& call) {
        try {
            call();
        } catch (const Exception& e) {
            return e.Message;
        }
        return QStringLiteral("<no error>");
    };
    const QString e1000(1000, QChar(0xE9)), e1100(1100, QChar(0xE9)), controls(400, QChar(1));
    EXPECT_EQ(TBase::Substituir("", e1000, as).size(), 32000 + 32000 * 1000 + 2); // 64,032,006 B
    EXPECT_EQ(refusal([&] { return TBase::Substituir("", e1100, as); }),
              "Substituir: o resultado passa do limite" + limit);
    EXPECT_EQ(refusal([&] { return TBase::Substituir("", controls, as.left(30000)); }),
              "Substituir: o resultado passa do limite" + limit);
    EXPECT_EQ(refusal([&] { return TBase::Substituir("", QString(20000, 'x'), as); }),
              "Substituir: o resultado passa do limite" + limit);

    const QString many(12'000'000, 'a');
    EXPECT_EQ(TBase::SubstituirCaracteres(many, "a", "b"), QString(many.size(), 'b'));
    EXPECT_EQ(refusal([&] { return TBase::SubstituirCaracteres(many, "a", QString(QChar(1))); }),
              "SubstituirCaracteres: o resultado passa do limite" + limit);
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
