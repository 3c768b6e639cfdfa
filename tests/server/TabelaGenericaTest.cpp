#include "uTabelaGenerica.h"

#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(TBase::Substituir(c.disso, c.paraIsso, c.nisso), c.expected + "\r\n")
            << c.disso.toStdString() << " " << c.nisso.toStdString();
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
