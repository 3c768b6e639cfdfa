/*
 * Tests TBuscaRapida, the quick search, using the fixture's `busca`, which is bound to the dataset
 * `cds`. It covers the defaults, the error raised when no client dataset is set, and the exact SQL
 * each look-up writes into cds.CommandText. It also checks the values each look-up leaves in
 * ValorChave and ValorLista. After every look-up cds must be closed, whether a row was found, none
 * was found or the call failed. Key values are checked to be quoted as text with doubled quote
 * marks, and invalid table or field names are checked to raise before any statement is built.
 */
#include "BuscaRapidaFixture.h"

TEST(BuscaRapida, Defaults) {
    TBuscaRapida b;
    EXPECT_EQ(b.FormWidth, 600);
    EXPECT_EQ(b.FormHeight, 410);
    EXPECT_EQ(b.CharCase, TEditCharCase::ecNormal);
    EXPECT_FALSE(b.Cache);
    EXPECT_TRUE(b.ValorChave.IsEmpty());
    EXPECT_TRUE(b.ValorLista.IsEmpty());
    // A new search starts with an empty column collection.
    EXPECT_EQ(b.ColunasGrid().Count(), 0);

    // An assigned collection is referred to, not copied.
    TDBGridColumns outras;
    b.SetColunasGrid(&outras);
    outras.Add(QStringLiteral("X"));
    // The count is 1 only because b reads through the pointer given to SetColunasGrid, so the Add
    // made after assignment is seen.
    EXPECT_EQ(b.ColunasGrid().Count(), 1);
}

// Without a client dataset every operation, the dialog included, raises a clear error
// instead of ending the process.
TEST(BuscaRapida, WithoutClientDataSetRaisesAClearError) {
    TBuscaRapida b;
    b.NomeTabela = QStringLiteral("CLIENTES");
    b.CampoChave = QStringLiteral("CODIGO");
    b.CampoLista = QStringLiteral("NOME");
    // Each operation runs in its own try, so every one of the five must raise by itself; the
    // message names the table taken from NomeTabela.
    const std::function<void()> operacoes[] = {
        [&] { b.ExisteValorChave(QStringLiteral("1")); },
        [&] { b.ExisteValorLista(Variant(1)); },
        [&] { b.QuantasOpcoesExistem(); },
        [&] { b.ValorChavePrimeiraOpcao(); },
        [&] { b.showFormBusca(); },
    };
    for (const auto& operacao : operacoes) {
        try {
            operacao();
            // Reached only when the operation returned without raising.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(ExceptionMessage(e),
                      "A busca rápida da tabela CLIENTES não tem ClientDataSet definido!");
        }
    }
    // showFormBusca must raise before the global fBuscaRapidaForm is set.
    EXPECT_EQ(fBuscaRapidaForm, nullptr);
}

TEST_F(BuscaRapidaTest, ExisteValorChaveStatementsAndValues) {
    EXPECT_TRUE(busca.ExisteValorChave(QStringLiteral("3")));
    // With no filter, the blank spaces around the empty filter slot stay in the text. The key is
    // quoted as text even for a numeric column, and rows are ordered by CampoLista.
    EXPECT_EQ(cds.CommandText, "SELECT A.CODIGO,  A.NOME FROM CLIENTES A WHERE A.CODIGO = '3'   "
                               "Order by NOME");
    // Both values come from the found row with the column's type: 3 as a number, not the key text
    // "3".
    EXPECT_EQ(busca.ValorChave, Variant(3));
    EXPECT_EQ(busca.ValorLista, Variant("D'Avila Bruno"));
    EXPECT_FALSE(cds.Active());

    // With a filter; a key that no row has (or that the filter hides) empties both values.
    busca.FiltroDefault = QStringLiteral("and A.ATIVO = 'S'");
    EXPECT_FALSE(busca.ExisteValorChave(QStringLiteral("4")));
    // FiltroDefault goes right after the key condition, so it must start with its own and.
    EXPECT_EQ(cds.CommandText, "SELECT A.CODIGO,  A.NOME FROM CLIENTES A WHERE A.CODIGO = '4' "
                               "and A.ATIVO = 'S'  Order by NOME");
    EXPECT_TRUE(busca.ValorChave.IsEmpty());
    EXPECT_TRUE(busca.ValorLista.IsEmpty());
    EXPECT_FALSE(cds.Active());

    // Key and list column equal but for case: one column.
    busca.FiltroDefault.clear();
    busca.CampoLista = QStringLiteral("codigo");
    EXPECT_TRUE(busca.ExisteValorChave(QStringLiteral("12")));
    // CODIGO and codigo match when case is ignored, so only one column is selected and ValorLista
    // is read from it (12). Order by keeps CampoLista as written.
    EXPECT_EQ(cds.CommandText,
              "SELECT A.CODIGO FROM CLIENTES A WHERE A.CODIGO = '12'   Order by codigo");
    EXPECT_EQ(busca.ValorLista, Variant(12));

    // An empty key runs nothing.
    busca.ValorChave = Variant(7);
    EXPECT_FALSE(busca.ExisteValorChave(QString()));
    EXPECT_TRUE(busca.ValorChave.IsEmpty());
    // The previous statement is untouched, which shows that no query ran.
    EXPECT_TRUE(cds.CommandText.endsWith("'12'   Order by codigo"));
}

TEST_F(BuscaRapidaTest, ExisteValorChaveWithNonUniqueAndQuotedKeys) {
    // A key shared by several rows gives the first one in list order.
    busca.CampoChave = QStringLiteral("CIDADE");
    EXPECT_TRUE(busca.ExisteValorChave(QStringLiteral("Recife")));
    // Recife matches several rows; with order by NOME, the first one in that order is taken.
    EXPECT_EQ(busca.ValorLista, Variant("Ana Souza"));

    // A quote mark in the key is doubled in the statement and finds its row.
    busca.CampoChave = QStringLiteral("NOME");
    busca.CampoLista = QStringLiteral("CIDADE");
    EXPECT_TRUE(busca.ExisteValorChave(QStringLiteral("D'Avila Bruno")));
    EXPECT_EQ(cds.CommandText, "SELECT A.NOME,  A.CIDADE FROM CLIENTES A WHERE A.NOME = "
                               "'D''Avila Bruno'   Order by CIDADE");
    EXPECT_EQ(busca.ValorLista, Variant("Olinda"));
    // After doubling, the whole key stays one literal and matches no NOME, so the result is false.
    EXPECT_FALSE(busca.ExisteValorChave(QStringLiteral("x' or '1'='1")));
}

TEST_F(BuscaRapidaTest, ExisteValorLista) {
    // Runs the same statement as ExisteValorChave and returns the list column's value for the key.
    EXPECT_EQ(busca.ExisteValorLista(Variant(2)), Variant("ana maria"));
    EXPECT_EQ(cds.CommandText,
              "SELECT A.CODIGO,  A.NOME FROM CLIENTES A WHERE A.CODIGO = '2'   Order by NOME");
    EXPECT_EQ(busca.ValorChave, Variant(2));
    EXPECT_FALSE(cds.Active());

    const Variant nenhum = busca.ExisteValorLista(Variant(99));
    // A missing key returns null, while the stored values are left empty rather than null.
    EXPECT_TRUE(nenhum.IsNull());
    EXPECT_TRUE(busca.ValorChave.IsEmpty());
    EXPECT_TRUE(busca.ValorLista.IsEmpty());
    EXPECT_FALSE(cds.Active());
}

TEST_F(BuscaRapidaTest, QuantasOpcoesExistemAndPrimeiraOpcao) {
    EXPECT_EQ(busca.QuantasOpcoesExistem(), 5);
    // WHERE 1=1 lets a filter that starts with and be appended as it is.
    EXPECT_EQ(cds.CommandText, "Select Count(1) as QTD FROM CLIENTES A WHERE 1=1  ");
    EXPECT_FALSE(cds.Active());

    busca.FiltroDefault = QStringLiteral("and A.CIDADE = 'Recife'");
    EXPECT_EQ(busca.QuantasOpcoesExistem(), 2);
    EXPECT_EQ(cds.CommandText,
              "Select Count(1) as QTD FROM CLIENTES A WHERE 1=1  and A.CIDADE = 'Recife'");
    const Variant primeira = busca.ValorChavePrimeiraOpcao();
    // Either Recife row may come first, because the First 1 statement has no order by.
    EXPECT_TRUE(primeira == Variant(1) || primeira == Variant(4));
    EXPECT_EQ(cds.CommandText,
              "Select First 1 CODIGO FROM CLIENTES A WHERE 1=1  and A.CIDADE = 'Recife'");
    EXPECT_FALSE(cds.Active());

    busca.FiltroDefault = QStringLiteral("and A.CIDADE = 'Lisboa'");
    EXPECT_TRUE(busca.ValorChavePrimeiraOpcao().IsNull());
    EXPECT_FALSE(cds.Active());

    busca.NomeTabela = QStringLiteral("VAZIA");
    busca.FiltroDefault.clear();
    // An existing but empty table counts 0 and raises nothing.
    EXPECT_EQ(busca.QuantasOpcoesExistem(), 0);
}

TEST_F(BuscaRapidaTest, FailuresReachTheCaller) {
    // A table the database does not know: the dataset's error, dataset closed.
    busca.NomeTabela = QStringLiteral("NAOEXISTE");
    // The dataset's own error type reaches the caller unchanged, and cds is closed even on
    // failure.
    EXPECT_THROW(busca.QuantasOpcoesExistem(), EDatabaseError);
    EXPECT_FALSE(cds.Active());
    EXPECT_THROW(busca.ExisteValorChave(QStringLiteral("1")), EDatabaseError);

    // A name that is not a plain identifier never reaches a statement.
    busca.NomeTabela = QStringLiteral("CLIENTES A; DROP TABLE CLIENTES");
    // Names are checked before any statement is built; a failed check raises the base Exception
    // type.
    EXPECT_THROW(busca.ValorChavePrimeiraOpcao(), Exception);
    busca.NomeTabela = QStringLiteral("CLIENTES");
    busca.CampoChave = QStringLiteral("CODIGO--");
    EXPECT_THROW(busca.ExisteValorChave(QStringLiteral("1")), Exception);
    busca.CampoChave = QStringLiteral("CODIGO");
    // With valid names restored, the search works again, so a failed check leaves no lasting
    // state.
    EXPECT_EQ(busca.QuantasOpcoesExistem(), 5);
}
