/*
 * These tests cover the user-control component itself. They check table creation on the first
 * check, with its question, messages and default rows, and how declining or a creation error ends
 * the login. They also cover how Permite weighs direct grants against every profile, the counters
 * kept in CONTROLE, the text helpers, the password cipher, and that an unfinished login leaves
 * nobody signed in. Message boxes are captured in boxes and answered from respostas. The base
 * fixture starts without the UC tables, while UserControlTablesTest starts with them in place.
 */
#include "UserControlFixture.h"

#include "Criptograph.h"
#include "uLogin.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The question and notice are compared exactly; \r\r separates their paragraphs.
const QString kPergunta =
    QStringLiteral("Estrutura de tabelas não encontrada no banco de dados!\r\rDeseja Criar Agora?");
const QString kCriadas = QStringLiteral("As tabelas foram criadas com os dados default!");

class UserControlEmptyDbTest : public UserControlTest {
protected:
    // Built with an empty argument, the base fixture's database lacks CONTROLE too, which the test
    // below sees created.
    UserControlEmptyDbTest() : UserControlTest({}) {}
};
} // namespace

// On the first check the probe of UCMODULO fails and its database error is shown under the
// application's name. The Yes/No question follows with No as the default button. After creation a
// notice is shown, and both UC counters stand at 1, the code of the default administrator and
// profile.
TEST_F(UserControlTest, CreatesTablesWithDefaultRowsAndKeepsExistingCounters) {
    uc.ExisteTabelas();

    // The probe's database error, the question, the final notice; CONTROLE exists already.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0].Text.contains(QStringLiteral("UCMODULO"))) << boxes[0].Text.toStdString();
    EXPECT_EQ(boxes[0].Caption, QApplication::applicationName());
    EXPECT_EQ(boxes[0].Flags, MB_OK);
    EXPECT_EQ(boxes[1].Text, kPergunta);
    EXPECT_EQ(boxes[1].Caption, QStringLiteral("ATENÇÃO"));
    EXPECT_EQ(boxes[1].Flags, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    EXPECT_EQ(boxes[2].Text, kCriadas);
    EXPECT_EQ(boxes[2].Flags, MB_ICONINFORMATION);

    EXPECT_EQ(Linhas("SELECT * FROM UCMODULO"), QStringList{"1|CONTROLE DE USUÁRIOS"});
    const QStringList funcoes = Linhas("SELECT FUNCOD, FUNNOME, MODCOD FROM UCFUNCOES ORDER BY 1");
    ASSERT_EQ(funcoes.size(), 17);
    // Index 13 is the fourteenth function in code order.
    EXPECT_EQ(funcoes[13], QStringLiteral("14|ADICIONAR UM PEFIL AO USUÁRIO|1"));
    EXPECT_EQ(funcoes[16], QStringLiteral("17|REMOVER UMA PERMISSÃO DO USUÁRIO|1"));
    EXPECT_EQ(Linhas("SELECT * FROM UCPERFIL"),
              QStringList{"1|CONTROLADOR DE USUÁRIOS|TEM TODAS AS PERMISSÕES PARA LIDAR COM "
                          "USUÁRIOS"});
    EXPECT_EQ(Linhas("SELECT USUCOD, USULOGIN, USUNOME, USUINATIVO, USUDEVETROCARSENHA FROM "
                     "UCUSUARIO"),
              QStringList{"1|ADM|ADMINSTRADOR DO SISTEMA|N|S"});
    // The default password is stored only in enciphered form.
    EXPECT_EQ(Linhas("SELECT USUSENHA FROM UCUSUARIO"), QStringList{uc.criptografa("739508")});
    EXPECT_EQ(Linhas("SELECT * FROM UCPERFIL_USUARIO"), QStringList{"1|1"});
    EXPECT_EQ(Linhas("SELECT COUNT(*), MIN(FUNCOD), MAX(FUNCOD) FROM UCPERMISSOES_PERFIL "
                     "WHERE PERCOD = 1"),
              QStringList{"17|1|17"});
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERMISSOES_USUARIO"), QStringList{"0"});
    // STARTING is a prefix match, so only the UC counters are checked among the rows CONTROLE
    // already held.
    EXPECT_EQ(Linhas("SELECT CONTABELA, CONVALOR FROM CONTROLE WHERE CONTABELA STARTING 'UC' "
                     "ORDER BY 1"),
              (QStringList{"UCPERFIL|1", "UCUSUARIO|1"}));

    // With UCMODULO in place the check is silent.
    boxes.clear();
    // With UCMODULO present, the probe succeeds and nothing is asked.
    uc.ExisteTabelas();
    EXPECT_TRUE(boxes.empty());
}

// Four texts: the probe error, the question, an error about the missing CONTROLE, and the notice.
// Both counter rows are then created with CONMAXVALOR 0.
TEST_F(UserControlEmptyDbTest, CreatesControleWithBothCountersWhenMissing) {
    uc.ExisteTabelas();
    const QStringList t = Textos();
    ASSERT_EQ(t.size(), 4);
    EXPECT_EQ(t[1], kPergunta);
    EXPECT_TRUE(t[2].contains(QStringLiteral("CONTROLE"))) << t[2].toStdString();
    EXPECT_EQ(t[3], kCriadas);
    EXPECT_EQ(Linhas("SELECT CONTABELA, CONCAMPO, CONVALOR, CONMAXVALOR FROM CONTROLE ORDER BY 1"),
              (QStringList{"UCPERFIL|PERCOD|1|0", "UCUSUARIO|USUCOD|1|0"}));
    // The next codes pass the default rows.
    EXPECT_EQ(uc.ProximoCodigo("UCUSUARIO", "USUCOD"), 2);
}

TEST_F(UserControlTest, DecliningTheCreationEndsTheProgramWithoutLogin) {
    // The answer No to the creation question.
    respostas = {IDNO};
    EXPECT_FALSE(uc.ShowFormlogin()); // no dialog opens: the program is ending
    // The first text is the probe error, so the comparison starts after it.
    EXPECT_EQ(Textos().mid(1), (QStringList{kPergunta, "Sem as tabelas não é possível continuar!"
                                                       "\r\rA aplicação será terminada!"}));
    EXPECT_EQ(boxes.back().Flags, MB_ICONEXCLAMATION);
    EXPECT_TRUE(TerminateRequested());
    // RDB$RELATIONS lists the database's tables; no UC table was created.
    EXPECT_TRUE(
        Linhas("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING 'UC'").isEmpty());
}

TEST_F(UserControlTest, ACreationErrorStopsAndLoginReportsIt) {
    // A UCUSUARIO with the wrong columns makes creation fail partway.
    Executar("CREATE TABLE UCUSUARIO (X INTEGER)");
    EXPECT_FALSE(uc.ShowFormlogin());
    const TShownMessage& erro = boxes.back();
    // The error replaces the notice and names the failing table under the caption ERRO.
    EXPECT_TRUE(erro.Text.startsWith("ERRO INESPERADO AO VERIFICAR AS TABELAS!\r\r"))
        << erro.Text.toStdString();
    EXPECT_TRUE(erro.Text.contains("UCUSUARIO")) << erro.Text.toStdString();
    EXPECT_EQ(erro.Caption, QStringLiteral("ERRO"));
    EXPECT_EQ(erro.Flags, MB_ICONERROR);
    EXPECT_FALSE(Textos().contains(kCriadas));
    // What ran before the failure stays.
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL"), QStringList{"1"});
}

// Without a signed-in user, or with an empty user object, Permite refuses. The second argument
// chooses whether the refusal shows a box. The administrator holds functions 1 to 17 through the
// default profile and nothing above. Each Permite by a signed-in user opens one transaction and
// commits it: 18 for user 1, 3 for user 2, and 2 more come from the rest of the test.
TEST_F(UserControlTablesTest, PermiteLooksAtDirectGrantsThenAtEveryProfile) {
    int inicios = 0, commits = 0;
    uc.OnIniciaTransacao = [&](TUserControl&) { ++inicios; };
    uc.OnCommitTransacao = [&](TUserControl&) { ++commits; };

    // No user signed in: refused without a query, with the code asked for.
    EXPECT_FALSE(uc.Permite(3, true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, QStringLiteral("Acesso negado!\r\rFunçao não permitida para este "
                                            "usuário.\rCódigo da função: 3"));
    EXPECT_EQ(boxes[0].Flags, MB_ICONEXCLAMATION);
    uc.UsuarioAtivo = std::make_shared<TUsuario>(&uc);
    // An active user object with code 0 is refused too, silently since the second argument is
    // false.
    EXPECT_FALSE(uc.Permite(3, false));

    Entrar(1);
    for (int codigo = 1; codigo <= 17; ++codigo)
        EXPECT_TRUE(uc.Permite(codigo, true)) << codigo;
    EXPECT_FALSE(uc.Permite(18, false));

    // User 2: function 3 directly, function 9 only through the second of two profiles.
    Executar("INSERT INTO UCUSUARIO VALUES (2, 'ANA', 'x', 'ANA', 'N', 'N')");
    Executar("INSERT INTO UCPERFIL VALUES (2, 'VAZIO', NULL)");
    Executar("INSERT INTO UCPERFIL VALUES (3, 'PERFIS', NULL)");
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (2, 2)");
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (3, 2)");
    Executar("INSERT INTO UCPERMISSOES_PERFIL VALUES (9, 3)");
    Executar("INSERT INTO UCPERMISSOES_USUARIO VALUES (2, 3)");
    Entrar(2);
    EXPECT_TRUE(uc.Permite(3, true));
    // Function 9 is found only in the second profile, so every profile is searched, not just the
    // first.
    EXPECT_TRUE(uc.Permite(9, true));
    EXPECT_FALSE(uc.Permite(4, false));
    EXPECT_EQ(inicios, commits);
    EXPECT_EQ(inicios, 2 + 18 + 3);
}

// User 2 has no profiles and no grants. ShowCadPerfil checks function 6 and shows both Permite's
// refusal and its own message.
TEST_F(UserControlTablesTest, ShowCadPerfilRefusedShowsBothMessages) {
    Executar("INSERT INTO UCUSUARIO VALUES (2, 'ANA', 'x', 'ANA', 'N', 'N')");
    Entrar(2);
    uc.ShowCadPerfil();
    EXPECT_EQ(Textos(), (QStringList{"Acesso negado!\r\rFunçao não permitida para este usuário."
                                     "\rCódigo da função: 6",
                                     "Função do sistema não permitida!\r\rAcesso negado!"}));
}

// An unknown table gets a counter row starting at 1 with CONMAXVALOR 0, kept in the case it was
// given. An existing counter is found whatever the case of the names and advanced by one, so 41
// becomes 42.
TEST_F(UserControlTest, ProximoCodigoStartsOrAdvancesTheCounter) {
    EXPECT_EQ(uc.ProximoCodigo("novatabela", "id"), 1);
    EXPECT_EQ(Linhas("SELECT * FROM CONTROLE WHERE CONTABELA = 'novatabela'"),
              QStringList{"novatabela|id|1|0"});
    Executar("UPDATE CONTROLE SET CONVALOR = 41 WHERE CONTABELA = 'UCPERFIL'");
    EXPECT_EQ(uc.ProximoCodigo("ucperfil", "percod"), 42);
    EXPECT_EQ(Linhas("SELECT CONVALOR FROM CONTROLE WHERE CONTABELA = 'UCPERFIL'"),
              QStringList{"42"});
    // A name with an apostrophe stays inside its literal.
    EXPECT_EQ(uc.ProximoCodigo("O'X", "ID"), 1);
    EXPECT_EQ(uc.ProximoCodigo("O'X", "ID"), 2);
}

// Each case gives S, the character to replace, the replacement and the expected result. An empty
// replacement deletes, and only the replacement's first character is inserted ("+x" gives "+"). A
// two-character C1 matches nothing, and the match keeps case. A character that the text's
// conversion cannot hold, such as β, comes out as '?'.
TEST(UserControlText, SubstituirCaracteres) {
    struct Caso {
        QString S, C1, C2, esperado;
    } casos[] = {
        {"a-b-c", "-", "", "abc"},  {"a-b-c", "-", "+x", "a+b+c"}, {"", "", "xyz", "xyz"},
        {"abc", "", "", ""},        {"a-b", "-b", "x", "a-b"},     {"AaA", "a", "", "AA"},
        {"ação", "ç", "c", "acão"}, {"a€b", "€", "E", "aEb"},      {"aβb", "x", "", "a?b"},
        {"it's", "'", "x", "itxs"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TUserControl::SubstituirCaracteres(c.S, c.C1, c.C2), c.esperado)
            << c.S.toStdString() << " " << c.C1.toStdString();
    // EvitaSQLInject turns each apostrophe into 'x' and leaves everything else, '=' included.
    EXPECT_EQ(TUserControl::EvitaSQLInject("x' OR '1'='1"), QStringLiteral("xx OR x1x=x1"));
}

TEST(UserControlCipher, PasswordsUseTheComponentKey) {
    TUserControl uc;
    // The component's default key; criptografa must equal TCriptograph::Encrypt with it and
    // descriptografa must reverse it.
    EXPECT_EQ(uc.ChaveCriptografica, 4802);
    const QString cifrada = uc.criptografa("739508");
    EXPECT_EQ(cifrada, TCriptograph::Encrypt("739508", 4802));
    EXPECT_EQ(uc.descriptografa(cifrada), QStringLiteral("739508"));
    uc.ChaveCriptografica = 1;
    // The cipher depends on the key, so passwords stored under one key do not match under another.
    EXPECT_NE(uc.criptografa("739508"), cifrada);
}

// A login that does not complete leaves nobody signed in, whatever the user object loaded on
// the way: an inactive user with the right password, or one told to change the password who
// then cancels, gets no function.
TEST_F(UserControlTablesTest, AnUnfinishedLoginGrantsNothing) {
    // User 2 is inactive with the default password and, through the insert below, holds profile 1
    // with every function.
    Executar(QStringLiteral("INSERT INTO UCUSUARIO VALUES (2, 'INATIVO', %1, 'INATIVO', 'S', 'N')")
                 .arg(QuotedStr(uc.criptografa("739508"))));
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (1, 2)");

    EXPECT_FALSE(uc.Logar("INATIVO", "739508", true));
    // The refused login leaves no active user, so function 2 is denied although the user object
    // was loaded on the way.
    EXPECT_FALSE(uc.Permite(2, false));

    bool resultado = true;
    // ComModal runs the first lambda, which opens the login dialog, and drives the open dialog
    // with the second.
    ComModal<TfrmLogin>([&] { resultado = uc.ShowFormlogin(); },
                        [&](TfrmLogin& d) {
                            d.edUsuario->setText("ADM");
                            d.edSenha->setText("739508");
                            d.btnEntrar->click(); // "Você deve trocar a senha!"
                            d.btnCancelar->click();
                        });
    // Cancelling after the must-change-password stop makes ShowFormlogin return false and grants
    // nothing.
    EXPECT_FALSE(resultado);
    EXPECT_FALSE(uc.Permite(2, false));

    // A completed login keeps its user.
    Executar("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'N' WHERE USUCOD = 1");
    EXPECT_TRUE(uc.Logar("ADM", "739508", true));
    EXPECT_EQ(uc.UsuarioAtivo->USUCOD, 1);
    EXPECT_TRUE(uc.Permite(2, false));
}
