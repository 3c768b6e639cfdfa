/*
 * Drives the user registration form through its widgets and checks what it shows, which message
 * boxes it raises and what ends up in UCUSUARIO, UCPERFIL_USUARIO and UCPERMISSOES_USUARIO. The
 * fixture inserts a second profile, then builds and shows the form over the fixture's uc. Helpers
 * click buttons and run the modal profile and function pickers through ComModal. ComModal takes
 * one lambda that opens the dialog and a second that works it while it is open. Tests read raised
 * boxes from boxes, queue answers in respostas and read errors sent to the default display from
 * erros. NaLista tells the list page from the edit page.
 */
#include "uCadUsuario.h"
#include "CadastroFixture.h"
#include "NearMissPasswords.h"
#include "uBuscaFuncao.h"
#include "uBuscaRapidaForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {
using TForm = TfrmCadUsuario;

// Collects the text of each row in list order, so a whole list box can be compared to one
// QStringList.
QStringList Itens(QListWidget* lista) {
    QStringList t;
    for (int i = 0; i < lista->count(); ++i)
        t << lista->item(i)->text();
    return t;
}

} // namespace

class CadUsuarioTest : public CadastroTest {
protected:
    // Profile 2 is inserted before the form is built, so the profile picker can offer OPERADORES
    // as well as the profile already in the tables.
    CadUsuarioTest() {
        Executar(QStringLiteral("INSERT INTO UCPERFIL VALUES (2, 'OPERADORES', NULL)"));
        form = std::make_unique<TForm>(&uc);
        form->show();
    }
    void Clicar(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    void Consultar() { Clicar(form->btnConsultar); }
    // Only tsGeral counts as the list page; any other current page of PageControl1 is treated as
    // the edit page.
    bool NaLista() const { return form->PageControl1->currentWidget() == form->tsGeral; }
    // Writes the row straight into the table with password 'x' and both flags 'N'. Login and name
    // go into the SQL as given, so a name with an apostrophe must arrive already doubled, as
    // D''AVILA does below.
    void AdicionarUsuario(int cod, const QString& login, const QString& nome) {
        Executar(QStringLiteral("INSERT INTO UCUSUARIO VALUES (%1, '%2', 'x', '%3', 'N', 'N')")
                     .arg(cod)
                     .arg(login, nome));
    }
    // Picks a profile by the start of its name in the profile search.
    void EscolherPerfil(const QString& nome) {
        // The prefix is typed into the search edit and Return is sent twice. With a single match,
        // as OPER and CONTROL give here, the profile is chosen and the dialog is closed. Any
        // duplicate notice appears after the picker is gone.
        ComModal<TfBuscaRapidaForm>([&] { Clicar(form->btnAdicionarPerfil); },
                                    [&](TfBuscaRapidaForm& f) {
                                        QTest::keyClicks(f.edCampoLista, nome);
                                        QTest::keyClick(f.edCampoLista, Qt::Key_Return);
                                        QTest::keyClick(f.edCampoLista, Qt::Key_Return);
                                    });
    }
    // Marks the functions at these grid rows (after an empty filter) and confirms.
    void EscolherFuncoes(const QList<int>& linhas) {
        // btnFiltrar runs the search with an empty filter so the grid has rows. Each given row is
        // then made current and marked with F4, in the order passed, before Ok confirms the
        // selection.
        ComModal<TfrmBuscaFuncao>([&] { Clicar(form->btnAdicionarPermissao); },
                                  [&](TfrmBuscaFuncao& p) {
                                      p.btnFiltrar->click();
                                      for (int linha : linhas) {
                                          p.DBGrid1->Model().SetCurrentRow(linha);
                                          QTest::keyClick(p.DBGrid1, Qt::Key_F4);
                                      }
                                      QTest::mouseClick(p.btnOk, Qt::LeftButton);
                                  });
    }

    // As a member of the derived fixture, the form is destroyed before the CadastroTest base is
    // torn down.
    std::unique_ptr<TForm> form;
};

TEST_F(CadUsuarioTest, ListFiltersByNameAndLoginAndKeepsItsPosition) {
    EXPECT_EQ(form->windowTitle(), "Cadastro de Usuários");
    EXPECT_EQ(form->DBGrid1->Model().rowCount(), 0); // nothing before Consultar
    AdicionarUsuario(5, "MARIA", "MARIA DA SILVA");
    AdicionarUsuario(6, "JOAO", "JOAO D''AVILA");
    AdicionarUsuario(7, "ZE", "ANA MARIA");

    struct Case {
        QString nome, login;
        QStringList nomes;
    };
    // Each case lists the expected names in USUNOME order. With login 'a', ZE is the only login
    // without an A, so ANA MARIA drops out. Adding 'z' to 'maria' leaves only ANA MARIA, whose
    // login is ZE.
    const Case cases[] = {
        {"", "", {"ADMINSTRADOR DO SISTEMA", "ANA MARIA", "JOAO D'AVILA", "MARIA DA SILVA"}},
        {"maria", "", {"ANA MARIA", "MARIA DA SILVA"}},
        {"", "a", {"ADMINSTRADOR DO SISTEMA", "JOAO D'AVILA", "MARIA DA SILVA"}},
        {"maria", "z", {"ANA MARIA"}},
        {"d'a", "", {"JOAO D'AVILA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nome.toStdString() + "/" + c.login.toStdString());
        form->edNomefiltro->clear();
        QTest::keyClicks(form->edNomefiltro, c.nome);
        form->edFiltroLogin->clear();
        QTest::keyClicks(form->edFiltroLogin, c.login);
        // F5 in the name edit runs the query with both filters, much like Consultar.
        QTest::keyClick(form->edNomefiltro, Qt::Key_F5);
        EXPECT_EQ(Coluna(form->DBGrid1, 2), c.nomes);
        EXPECT_FALSE(cds.Active());
    }
    // CommandText keeps the last query. The typed d'a comes out upper-cased with its quote
    // doubled. Each filter is wrapped in % so it matches anywhere in the field, and an empty login
    // filter still adds LIKE('%%').
    EXPECT_EQ(cds.CommandText, "SELECT USUCOD, USULOGIN, USUNOME FROM UCUSUARIO WHERE USUNOME  "
                               "LIKE ('%D''A%') AND USULOGIN LIKE('%%') ORDER BY USUNOME");
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();

    // Clearing the name brings back all four rows. Row 2 is JOAO D'AVILA, and it must stay current
    // across a second Consultar instead of jumping back to the first row.
    form->edNomefiltro->clear();
    Consultar();
    form->DBGrid1->Model().SetCurrentRow(2);
    Consultar();
    EXPECT_EQ(form->DBGrid1->Model().CurrentRow(), 2);
    EXPECT_TRUE(boxes.empty());
}

// F2 in the filter edit opens an empty edit page on the data tab. Later checks show that name and
// login are stored upper-case and that cbInativo index 0 is stored as S.
TEST_F(CadUsuarioTest, IncluirSavesANewUserWithProfilesAndPermissions) {
    QTest::keyClick(form->edNomefiltro, Qt::Key_F2);
    ASSERT_FALSE(NaLista());
    EXPECT_EQ(form->PageControl2->currentWidget(), form->tsDados);
    QTest::keyClicks(form->edNome, "jose lima");
    QTest::keyClicks(form->edLogin, "jose");
    // The password keeps its case and its quote. The stored value must equal uc.criptografa of
    // exactly this text.
    QTest::keyClicks(form->edSenha1, "s3Nh'a");
    QTest::keyClicks(form->edSenha2, "s3Nh'a");
    form->cbInativo->setCurrentIndex(0); // "Sim"
    form->cbDeveTrocarSenha->setChecked(true);

    EscolherPerfil("OPER");
    EscolherPerfil("CONTROL");
    EscolherPerfil("OPER"); // already listed
    EXPECT_EQ(Itens(form->lbPerfis), QStringList({"OPERADORES", "CONTROLADOR DE USUÁRIOS"}));
    // Only the duplicate pick raises a box. The first two picks are added silently, in the order
    // they were chosen.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "O perfil OPERADORES já se encontra na lista!");
    EXPECT_EQ(boxes[0].Flags, MB_ICONINFORMATION);

    EscolherFuncoes({2, 0}); // grid rows: 6 ACESSO ... PERFIL, 1 ACESSO ... USUÁRIOS, 14 ...
    // Row 2 (code 14) was marked before row 0 (code 6), yet the grid lists 6 first, so it does not
    // follow the marking order.
    EXPECT_EQ(Coluna(form->GridPermissoes, 0), QStringList({"6", "14"}));
    EXPECT_EQ(Coluna(form->GridPermissoes, 2),
              QStringList({"CONTROLE DE USUÁRIOS", "CONTROLE DE USUÁRIOS"}));
    // The picker leaves out what is already granted.
    ComModal<TfrmBuscaFuncao>([&] { Clicar(form->btnAdicionarPermissao); },
                              [&](TfrmBuscaFuncao& p) {
                                  // lFunJaTem passes the codes already on the page into the
                                  // picker. reject closes the picker with nothing added.
                                  EXPECT_EQ(p.lFunJaTem, QList<int>({6, 14}));
                                  p.reject();
                              });

    // A successful save returns to the list, drops the loaded user (Usuario() becomes null) and
    // reloads the grid.
    Clicar(form->btnSalvar);
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
    EXPECT_TRUE(NaLista());
    EXPECT_EQ(form->Usuario(), nullptr);
    // The new user gets code 2, one past ADM's code 1. The lower-case input is stored upper-case,
    // and cbInativo index 0 plus the checked box give S|S.
    EXPECT_EQ(Linhas("SELECT USUCOD, USULOGIN, USUNOME, USUINATIVO, USUDEVETROCARSENHA FROM "
                     "UCUSUARIO WHERE USUCOD <> 1"),
              QStringList({"2|JOSE|JOSE LIMA|S|S"}));
    EXPECT_EQ(Linhas("SELECT USUSENHA FROM UCUSUARIO WHERE USUCOD = 2"),
              QStringList({uc.criptografa("s3Nh'a")}));
    // Codes 1 and 2 are the two chosen profiles, CONTROLADOR DE USUÁRIOS and OPERADORES, linked to
    // the new user's code.
    EXPECT_EQ(Linhas("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = 2 ORDER BY 1"),
              QStringList({"1", "2"}));
    EXPECT_EQ(Linhas("SELECT FUNCOD FROM UCPERMISSOES_USUARIO WHERE USUCOD = 2 ORDER BY 1"),
              QStringList({"6", "14"}));
    EXPECT_EQ(Coluna(form->DBGrid1, 1), QStringList({"ADM", "JOSE"})); // list reloaded
}

// Function 9 is granted to user 1 beforehand, so the permissions grid has one row to show and,
// later, to keep.
TEST_F(CadUsuarioTest, AlterarShowsTheUserAndSavesOnlyWhatChanged) {
    Executar("INSERT INTO UCPERMISSOES_USUARIO VALUES (1, 9)");
    Consultar();
    Clicar(form->btnAlterar);
    ASSERT_FALSE(NaLista());
    EXPECT_EQ(form->edNome->text(), "ADMINSTRADOR DO SISTEMA");
    EXPECT_EQ(form->edLogin->text(), "ADM");
    // The edit page holds ADM's plain password, 739508, in both edits, hidden only by Password
    // echo mode.
    EXPECT_EQ(form->edSenha1->text(), "739508");
    EXPECT_EQ(form->edSenha2->text(), "739508");
    EXPECT_EQ(form->edSenha1->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form->cbDeveTrocarSenha->isChecked());
    EXPECT_EQ(form->cbInativo->currentText(), "Não");
    EXPECT_EQ(Itens(form->lbPerfis), QStringList({"CONTROLADOR DE USUÁRIOS"}));
    EXPECT_EQ(Coluna(form->GridPermissoes, 1), QStringList({"INCLUIR PERFIL"}));

    // Removing a profile and a function changes only the page; Cancelar forgets it.
    form->lbPerfis->setCurrentRow(0);
    // respostas feeds answers to the confirmations in turn. The first removal is declined and the
    // profile stays. Once the queue is empty, the next two confirmations go ahead and remove.
    respostas = {IDNO};
    Clicar(form->btnRemoverPerfil);
    EXPECT_EQ(form->lbPerfis->count(), 1);
    Clicar(form->btnRemoverPerfil);
    Clicar(form->btnRemoverPermissao);
    EXPECT_EQ(Textos(), QStringList({"Tem certeza que deseja remover o perfil CONTROLADOR DE "
                                     "USUÁRIOS",
                                     "Tem certeza que deseja remover o perfil CONTROLADOR DE "
                                     "USUÁRIOS",
                                     "Tem certeza que deseja excluir a função INCLUIR PERFIL"}));
    EXPECT_EQ(boxes[0].Flags, 292);
    EXPECT_EQ(form->lbPerfis->count(), 0);
    EXPECT_EQ(form->GridPermissoes->Model().rowCount(), 0);
    // Esc cancels the edit page. The removals lived only on the page, so user 1 still has its
    // profile link in the table.
    QTest::keyClick(form->edNome, Qt::Key_Escape);
    EXPECT_TRUE(NaLista());
    EXPECT_EQ(form->Usuario(), nullptr);
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE USUCOD = 1"), QStringList("1"));

    // Saved without touching the password: it is stored as before.
    const QStringList antes = Linhas("SELECT USUSENHA FROM UCUSUARIO WHERE USUCOD = 1");
    // This time the password edits are left alone. Only the name and the change flag are written,
    // and the profile and function 9 links survive the save.
    Clicar(form->btnAlterar);
    form->edNome->clear();
    QTest::keyClicks(form->edNome, "CHEFE");
    form->cbDeveTrocarSenha->setChecked(false);
    Clicar(form->btnSalvar);
    EXPECT_TRUE(NaLista());
    EXPECT_EQ(Linhas("SELECT USUNOME, USUDEVETROCARSENHA FROM UCUSUARIO WHERE USUCOD = 1"),
              QStringList("CHEFE|N"));
    EXPECT_EQ(Linhas("SELECT USUSENHA FROM UCUSUARIO WHERE USUCOD = 1"), antes);
    EXPECT_EQ(Linhas("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = 1"), QStringList("1"));
    EXPECT_EQ(Linhas("SELECT FUNCOD FROM UCPERMISSOES_USUARIO WHERE USUCOD = 1"), QStringList("9"));
}

TEST_F(CadUsuarioTest, SalvarRefusesUnconfirmedPasswordAndShowsSaveErrors) {
    // MARIA already exists so that the login typed below, which edLogin upper-cases to MARIA,
    // clashes with her.
    AdicionarUsuario(5, "MARIA", "MARIA");
    Clicar(form->btnIncluir);
    QTest::keyClicks(form->edNome, "OUTRA");
    QTest::keyClicks(form->edLogin, "maria");
    QTest::keyClicks(form->edSenha1, "abc");
    QTest::keyClicks(form->edSenha2, "abC");
    // abc and abC differ only in case, and that is enough to fail the confirmation. Both edits are
    // emptied and the page stays open.
    Clicar(form->btnSalvar);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "A senha não foi confirmada corretamente. Certifique-se de que a "
                             "senha coincide exatamente com a senha de confirmação.");
    EXPECT_EQ(boxes[0].Caption, "ATENÇÃO");
    EXPECT_EQ(boxes[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(form->edSenha1->text().isEmpty());
    EXPECT_TRUE(form->edSenha2->text().isEmpty());
    EXPECT_FALSE(NaLista());

    // A login another user has: the error reaches the default display, the page stays.
    QTest::keyClicks(form->edSenha1, "abc");
    QTest::keyClicks(form->edSenha2, "abc");
    Clicar(form->btnSalvar);
    // The duplicate login is found only when saving. The message goes to erros instead of a box,
    // the typed fields remain, and the table still holds just ADM and MARIA.
    EXPECT_EQ(erros, QStringList("Já existe um usuário com este login!"));
    EXPECT_FALSE(NaLista());
    EXPECT_EQ(form->edNome->text(), "OUTRA");
    EXPECT_TRUE(form->btnSalvar->isEnabled());
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCUSUARIO"), QStringList("2"));
}

// Every password the form stores signs in; one that Logar could never match (empty, or with a
// blank or control character at an end) is refused as the password dialogs refuse it, and
// nothing is stored.
TEST_F(CadUsuarioTest, SalvarStoresOnlyPasswordsThatSignIn) {
    for (const QString& senha : UnsignablePasswords()) {
        boxes.clear();
        Clicar(form->btnIncluir);
        QTest::keyClicks(form->edNome, "JOAO");
        QTest::keyClicks(form->edLogin, "JOAO");
        // setText puts the exact string into the edit, including characters that typing could not
        // produce. Each round ends with btnCancelar so the next one starts from a fresh edit page.
        form->edSenha1->setText(senha);
        form->edSenha2->setText(senha);
        Clicar(form->btnSalvar);
        EXPECT_EQ(Textos(), QStringList{"A nova senha não pode ficar vazia nem começar ou "
                                        "terminar com espaço!"})
            << senha.toStdString();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].Caption, "ATENÇÃO");
        EXPECT_EQ(boxes[0].Flags, MB_ICONINFORMATION);
        EXPECT_FALSE(NaLista());
        EXPECT_TRUE(form->edSenha1->text().isEmpty());
        Clicar(form->btnCancelar);
    }
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCUSUARIO WHERE USULOGIN = 'JOAO'"), QStringList("0"));
    // The same for the login: Logar trims what is typed, so an edged login could never sign in.
    for (const QString& login : {QString(), QStringLiteral(" PEDRO"), QStringLiteral("PEDRO "),
                                 QStringLiteral("PEDRO\t")}) {
        // Name and password are valid here, so the edged or empty login is the only reason for the
        // refusal.
        boxes.clear();
        Clicar(form->btnIncluir);
        QTest::keyClicks(form->edNome, "PEDRO");
        form->edLogin->setText(login);
        form->edSenha1->setText(QStringLiteral("segredo"));
        form->edSenha2->setText(QStringLiteral("segredo"));
        Clicar(form->btnSalvar);
        EXPECT_EQ(Textos(), QStringList{"O login não pode ficar vazio nem começar ou terminar "
                                        "com espaço!"})
            << login.toStdString();
        EXPECT_FALSE(NaLista());
        Clicar(form->btnCancelar);
    }
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCUSUARIO WHERE USUNOME = 'PEDRO'"), QStringList("0"));

    // Every accepted password gets its own USERn login, so no save runs into the duplicate-login
    // check.
    const QStringList aceitas = SignablePasswords(TUsuario::TamanhoSenha);
    for (int i = 0; i < aceitas.size(); ++i) {
        const QString login = QStringLiteral("USER%1").arg(i);
        Clicar(form->btnIncluir);
        QTest::keyClicks(form->edNome, login);
        QTest::keyClicks(form->edLogin, login);
        form->edSenha1->setText(aceitas[i]);
        form->edSenha2->setText(aceitas[i]);
        Clicar(form->btnSalvar);
        EXPECT_TRUE(NaLista()) << i;
    }
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
    // Signed in after every save: a login makes its user the active one, whose rights the
    // form checks.
    for (int i = 0; i < aceitas.size(); ++i)
        EXPECT_TRUE(std::make_shared<TUsuario>(&uc)->Logar(QStringLiteral("USER%1").arg(i),
                                                           aceitas[i], true))
            << i;
}

// A second session changes user 5 after the form loaded it. The form's save must detect this and
// write nothing.
TEST_F(CadUsuarioTest, SalvarOverAnotherSessionsChangeFailsAndKeepsThePage) {
    AdicionarUsuario(5, "MARIA", "MARIA");
    Consultar();
    form->DBGrid1->Model().SetCurrentRow(1);
    Clicar(form->btnAlterar);
    ASSERT_EQ(form->edLogin->text(), "MARIA");
    // Another program renames the user while the page is open.
    OutraSessao outra(db);
    // OutraSessao gives a second uc over the same db, and the rename is saved through it rather
    // than through the form.
    TUsuario u(&outra.uc);
    u.Carregar(5);
    u.USUNOME = QStringLiteral("MARIA DA SILVA");
    u.Salvar();

    // Index 0 would store S. Since nothing is written, USUINATIVO stays N.
    form->cbInativo->setCurrentIndex(0);
    Clicar(form->btnSalvar);
    EXPECT_EQ(erros, QStringList("O usuário foi alterado ou excluído por outra sessão depois de "
                                 "carregado! Nada foi gravado: carregue o usuário novamente."));
    EXPECT_FALSE(NaLista());
    EXPECT_TRUE(form->btnSalvar->isEnabled());
    EXPECT_EQ(Linhas("SELECT USUNOME, USUINATIVO FROM UCUSUARIO WHERE USUCOD = 5"),
              QStringList("MARIA DA SILVA|N"));
}

TEST_F(CadUsuarioTest, ExcluirAndDefaultPasswordAskFirst) {
    AdicionarUsuario(5, "MARIA", "MARIA");
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (2, 5)");
    Executar("INSERT INTO UCPERMISSOES_USUARIO VALUES (5, 3)");
    Consultar();
    form->DBGrid1->Model().SetCurrentRow(1);

    // The first BitBtn1 click is declined and the second accepted. The accepted one also shows the
    // new-password notice, which makes three texts in all.
    respostas = {IDNO, IDYES};
    Clicar(form->BitBtn1);
    Clicar(form->BitBtn1);
    EXPECT_EQ(Textos(),
              QStringList({"Tem certeza que desja definir a senha padrão para o usuáro MARIA ?",
                           "Tem certeza que desja definir a senha padrão para o usuáro MARIA ?",
                           "A senha agora é 739508!\r\rO usuário será obrigado a trocar a senha "
                           "no próximo Logon!"}));
    EXPECT_EQ(boxes[2].Flags, MB_ICONINFORMATION);
    // The default 739508 is stored encrypted, and the change flag is set to S so the user must
    // replace it.
    EXPECT_EQ(Linhas("SELECT USUSENHA, USUDEVETROCARSENHA FROM UCUSUARIO WHERE USUCOD = 5"),
              QStringList(uc.criptografa("739508") + "|S"));
    EXPECT_EQ(form->Usuario(), nullptr);

    boxes.clear();
    respostas = {IDNO};
    // Ctrl+Delete on the grid asks the same question as btnExcluir. IDNO keeps both users.
    // Ctrl+Shift+Delete must not ask at all. btnExcluir, with no answer queued, then deletes.
    QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCUSUARIO"), QStringList("2"));
    QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(boxes.size(), 1u); // Ctrl with Shift is no delete
    Clicar(form->btnExcluir);
    EXPECT_EQ(Textos(), QStringList({"Tem Certeza que desja excluir o usuário MARIA.",
                                     "Tem Certeza que desja excluir o usuário MARIA."}));
    EXPECT_EQ(boxes[0].Flags, 292);
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCUSUARIO"), QStringList("1"));
    // Deleting the user also removes its profile links.
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE USUCOD = 5"), QStringList("0"));
    EXPECT_EQ(Coluna(form->DBGrid1, 1), QStringList("ADM")); // reloaded
    EXPECT_EQ(form->Usuario(), nullptr);
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
}

// With no rows loaded, the row buttons do nothing and show nothing.
TEST_F(CadUsuarioTest, RightsAreCheckedAndEmptyListOrEditPageIgnoreActions) {
    // An empty list: the row actions do nothing and show nothing.
    for (QPushButton* b :
         {form->btnAlterar, form->btnExcluir, form->btnDefinirSenha, form->BitBtn1})
        Clicar(b);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(NaLista());

    Consultar();
    // From here every action is checked against the rights of a user signed in without any.
    EntrarSemDireitos();
    struct Case {
        QPushButton* botao;
        int codigo;
        bool avisoProprio;
    };
    // Each case pairs a button with the function code its denial names. btnDefinirSenha and
    // BitBtn1 share code 5. The two picker buttons add a second box of their own.
    const Case cases[] = {
        {form->btnIncluir, 2, false},
        {form->btnAlterar, 3, false},
        {form->btnExcluir, 4, false},
        {form->btnDefinirSenha, 5, false},
        {form->BitBtn1, 5, false},
        {form->btnAdicionarPerfil, 14, true},
        {form->btnAdicionarPermissao, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codigo);
        boxes.clear();
        c.botao->click();
        ASSERT_EQ(boxes.size(), c.avisoProprio ? 2u : 1u);
        EXPECT_TRUE(boxes[0].Text.endsWith("Código da função: " + QString::number(c.codigo)));
        if (c.avisoProprio) {
            EXPECT_EQ(boxes[1].Text, "Função do sistema não permitida!\r\rAcesso negado!");
            EXPECT_EQ(boxes[1].Flags, MB_ICONEXCLAMATION);
        }
        EXPECT_TRUE(NaLista());
    }

    // The F keys and Ctrl+Delete do nothing on the edit page.
    Entrar(1);
    Clicar(form->btnIncluir);
    boxes.clear();
    for (Qt::Key k : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5})
        QTest::keyClick(form->edNome, k);
    QTest::keyClick(form->edNome, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_FALSE(NaLista());
    EXPECT_TRUE(boxes.empty());

    // Enter moves on; Esc cancels the edit page, then closes the window.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->edNome->setFocus();
    QTest::keyClick(form->edNome, Qt::Key_Return);
    EXPECT_TRUE(form->edLogin->hasFocus());
    QTest::keyClick(form->edLogin, Qt::Key_Escape);
    EXPECT_TRUE(NaLista());
    EXPECT_TRUE(form->isVisible());
    // On the list page Esc closes the window, while on the edit page the same key only went back
    // to the list.
    QTest::keyClick(form->DBGrid1, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
}
