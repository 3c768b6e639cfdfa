// The login and password dialogs, driven through their widgets.
#include "NearMissPasswords.h"
#include "UserControlFixture.h"
#include "uCadUsuario.h"
#include "uLogin.h"
#include "uRedefinirSenha.h"
#include "uTrocarSenha.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// Adds ANA with password segredo (stored encrypted and quoted) and change flag N. Shows a login
// dialog bound to the fixture's own user object.
class LoginTest : public UserControlTablesTest {
protected:
    LoginTest() {
        Executar(QStringLiteral("INSERT INTO UCUSUARIO VALUES (2, 'ANA', %1, 'ANA LIMA', 'N', 'N')")
                     .arg(QuotedStr(uc.criptografa("segredo"))));
        frm.show();
    }
    // Fills both edits without moving the focus, so each test chooses how the login is triggered.
    void Digitar(const QString& usuario, const QString& senha) {
        frm.edUsuario->setText(usuario);
        frm.edSenha->setText(senha);
    }

    // usuario is declared before frm, so it already exists when frm is constructed with it. After
    // an accepted login, uc.UsuarioAtivo is this same object.
    std::shared_ptr<TUsuario> usuario = std::make_shared<TUsuario>(&uc);
    TfrmLogin frm{usuario};
};
} // namespace

TEST_F(LoginTest, AcceptedLoginClosesWithOk) {
    // ComandoExecutado starts as NENHUM. It becomes OK on an accepted login and CANCELAR on
    // cancel.
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("NENHUM"));
    Digitar("ANA", "segredo");
    // Enter in the password edit tries the login.
    QTest::keyClick(frm.edSenha, Qt::Key_Return);
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("OK"));
    EXPECT_FALSE(frm.isVisible());
    EXPECT_EQ(uc.UsuarioAtivo, usuario);
    EXPECT_TRUE(boxes.empty());
}

// ADM has to change its password, so a correct login only raises that demand. The dialog, password
// and button stay as they were until Esc cancels.
TEST_F(LoginTest, PendingPasswordChangeKeepsTheDialogOpen) {
    Digitar("ADM", "739508");
    frm.btnEntrar->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, QStringLiteral("Você deve trocar a senha!"));
    EXPECT_EQ(boxes[0].Caption, QStringLiteral("Atenção"));
    EXPECT_EQ(boxes[0].Flags, MB_ICONINFORMATION);
    EXPECT_TRUE(frm.isVisible());
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("NENHUM"));
    EXPECT_EQ(frm.edSenha->text(), QStringLiteral("739508"));
    EXPECT_TRUE(frm.btnEntrar->isEnabled());
    QTest::keyClick(frm.edUsuario, Qt::Key_Escape);
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("CANCELAR"));
    EXPECT_FALSE(frm.isVisible());
}

TEST_F(LoginTest, RefusedLoginEmptiesTheEdits) {
    Digitar("ANA", "errada");
    // The keypad Enter key triggers the login just as Return does.
    QTest::keyClick(frm.edSenha, Qt::Key_Enter);
    EXPECT_EQ(Textos(), QStringList{"Usuário ou senha inválidos!"});
    EXPECT_TRUE(frm.edUsuario->text().isEmpty());
    EXPECT_TRUE(frm.edSenha->text().isEmpty());
    // After a refusal the focus goes back to the user edit, ready for a new try.
    EXPECT_EQ(frm.focusWidget(), frm.edUsuario);
    EXPECT_TRUE(frm.isVisible());
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("NENHUM"));
}

TEST_F(LoginTest, EnterMovesTheFocusAndTypedLoginIsUpperCase) {
    frm.edUsuario->setFocus();
    QTest::keyClicks(frm.edUsuario, "ana");
    EXPECT_EQ(frm.edUsuario->text(), QStringLiteral("ANA"));
    QTest::keyClick(frm.edUsuario, Qt::Key_Return);
    EXPECT_EQ(frm.focusWidget(), frm.edSenha);
    // With the user edit empty, Enter in the password edit only moves on.
    frm.edUsuario->clear();
    frm.edSenha->setText("segredo");
    QTest::keyClick(frm.edSenha, Qt::Key_Return);
    EXPECT_EQ(frm.focusWidget(), frm.btnEntrar);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(frm.isVisible());
}

// The change dialog checks in order: empty fields, then the confirmation match, then the current
// password, then a confirmation box. A mismatch is therefore reported before the wrong current
// password is ever tried.
TEST_F(LoginTest, PasswordChangeThroughTheLoginDialog) {
    ComModal<TfrmTrocarSenha>(
        [&] { frm.btnTrocarSenha->click(); },
        [&](TfrmTrocarSenha& t) {
            // Empty fields: only the first is named.
            t.btnOk->click();
            EXPECT_EQ(Textos(), QStringList{"Informe o usuário!"});
            EXPECT_EQ(t.focusWidget(), t.edUsuario);
            // A mismatch empties both new entries, before any login.
            boxes.clear();
            t.edUsuario->setText("ADM");
            t.edSenhaAtual->setText("errada");
            t.edSenha1->setText("nova");
            t.edSenha2->setText("Nova");
            t.btnOk->click();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Flags, MB_ICONERROR);
            EXPECT_TRUE(t.edSenha1->text().isEmpty());
            EXPECT_TRUE(t.edSenha2->text().isEmpty());
            // A wrong current password: the refusal, nothing saved.
            boxes.clear();
            t.edSenha1->setText("nova");
            t.edSenha2->setText("nova");
            t.btnOk->click();
            EXPECT_EQ(Textos(), QStringList{"Usuário ou senha inválidos!"});
            // The right one, confirmed.
            boxes.clear();
            t.edSenhaAtual->setText("739508");
            t.btnOk->click();
            // No answer is queued, so the confirmation goes ahead and the success notice follows.
            EXPECT_EQ(Textos(), (QStringList{"Tem certeza que deseja trocar senha "
                                             "do usuario ADMINSTRADOR DO SISTEMA?",
                                             "Senha alterada com sucesso!"}));
            EXPECT_EQ(boxes[0].Flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
            EXPECT_FALSE(t.isVisible());
        });
    // The new password is stored encrypted and the change flag is cleared, which is why ADM can
    // then sign in directly.
    EXPECT_EQ(Linhas("SELECT USUSENHA, USUDEVETROCARSENHA FROM UCUSUARIO WHERE USUCOD = 1"),
              QStringList{uc.criptografa("nova") + "|N"});
    // Changing the password does not sign in: the user edit is empty and the command is still
    // NENHUM.
    EXPECT_TRUE(frm.edUsuario->text().isEmpty());
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("NENHUM"));
    // The new password now signs in without a demand to change it.
    boxes.clear();
    Digitar("ADM", "nova");
    frm.btnEntrar->click();
    EXPECT_EQ(frm.ComandoExecutado, QStringLiteral("OK"));
}

// ShowFormLogin returns false when the dialog ends with Cancelar. This holds even after a correct
// password that only raised the change demand.
TEST_F(LoginTest, ShowFormLoginIsFalseWhenCancelledAfterTheChangeDemand) {
    auto u = std::make_shared<TUsuario>(&uc);
    bool resultado = true;
    ComModal<TfrmLogin>([&] { resultado = u->ShowFormLogin(); },
                        [&](TfrmLogin& d) {
                            d.edUsuario->setText("ADM");
                            d.edSenha->setText("739508");
                            d.btnEntrar->click();
                            d.btnCancelar->click();
                        });
    EXPECT_FALSE(resultado);
    EXPECT_EQ(Textos(), QStringList{"Você deve trocar a senha!"});
}

TEST_F(UserControlTablesTest, RedefinirSenhaStoresThePasswordAndKeepsTheFlag) {
    auto u = Entrar(1);
    // IDNO declines the first RedefinirSenha, so no dialog opens. The second call, with no answer
    // queued, opens the dialog for the active user.
    respostas = {IDNO};
    u->RedefinirSenha(); // declined: no dialog
    EXPECT_EQ(Textos(), QStringList{"Tem certeza de que desja definir uma nova senha para o "
                                    "usuário ADMINSTRADOR DO SISTEMA"});
    ComModal<TfrmRedefinirSenha>([&] { u->RedefinirSenha(); },
                                 [&](TfrmRedefinirSenha& d) {
                                     EXPECT_EQ(d.lbUsuario->text(),
                                               QStringLiteral("Informe a nova senha para o usuáro "
                                                              "ADMINSTRADOR DO SISTEMA."));
                                     EXPECT_EQ(d.focusWidget(), d.edSenha1);
                                     QTest::keyClick(d.edSenha1, Qt::Key_Return);
                                     EXPECT_EQ(d.focusWidget(), d.edSenha2);
                                     d.edSenha1->setText("abc");
                                     d.edSenha2->setText("abc");
                                     d.btnOK->click();
                                     EXPECT_FALSE(d.isVisible());
                                 });
    // The new password is stored encrypted with the change flag S, so the user has to change it at
    // the next login.
    EXPECT_EQ(Linhas("SELECT USUSENHA, USUDEVETROCARSENHA FROM UCUSUARIO"),
              QStringList{uc.criptografa("abc") + "|S"});

    // Esc cancels without saving.
    ComModal<TfrmRedefinirSenha>([&] { u->RedefinirSenha(); },
                                 [&](TfrmRedefinirSenha& d) {
                                     d.edSenha1->setText("xyz");
                                     d.edSenha2->setText("xyz");
                                     // Esc closes the dialog without saving, so abc stays stored.
                                     QTest::keyClick(d.edSenha2, Qt::Key_Escape);
                                     EXPECT_FALSE(d.isVisible());
                                 });
    EXPECT_EQ(Linhas("SELECT USUSENHA FROM UCUSUARIO"), QStringList{uc.criptografa("abc")});
}

namespace {
// The text both password dialogs show for a password that could not sign in. TrocarSenha shows a
// different text for an empty new password.
const QString kSenhaInaceitavel =
    QStringLiteral("A nova senha não pode ficar vazia nem começar ou terminar com espaço!");

const QStringList kSenhasRecusadas = UnsignablePasswords();
QStringList SenhasAceitas() {
    return SignablePasswords(TUsuario::TamanhoSenha);
}

// Adds ANA with password inicial and change flag S. Senha reads her stored value, and Entra tries
// a fresh login as ANA.
class SenhaDialogosTest : public UserControlTablesTest {
protected:
    SenhaDialogosTest() {
        Executar(QStringLiteral("INSERT INTO UCUSUARIO VALUES (2, 'ANA', %1, 'ANA LIMA', 'N', 'S')")
                     .arg(QuotedStr(uc.criptografa("inicial"))));
    }
    QStringList Senha() { return Linhas("SELECT USUSENHA FROM UCUSUARIO WHERE USUCOD = 2"); }
    bool Entra(const QString& senha) {
        return std::make_shared<TUsuario>(&uc)->Logar("ANA", senha, true);
    }
};
} // namespace

// Each refused password leaves the dialog open and the stored value untouched, and afterwards
// edSenha1 is empty and focused. Each accepted password is then set in its own dialog, using the
// previous one as the current password.
TEST_F(SenhaDialogosTest, TrocarSenhaRefusesWhatCouldNotSignInAndAcceptsTheRest) {
    auto u = std::make_shared<TUsuario>(&uc);
    QString atual = "inicial";
    ComModal<TfrmTrocarSenha>(
        [&] { u->TrocarSenha(); },
        [&](TfrmTrocarSenha& t) {
            t.edUsuario->setText("ANA");
            t.edSenhaAtual->setText(atual);
            for (const QString& senha : kSenhasRecusadas) {
                boxes.clear();
                t.edSenha1->setText(senha);
                t.edSenha2->setText(senha);
                t.btnOk->click();
                EXPECT_EQ(Textos(),
                          QStringList{senha.isEmpty() ? "Informe a nova senha" : kSenhaInaceitavel})
                    << senha.size();
                EXPECT_TRUE(t.isVisible());
            }
            EXPECT_TRUE(t.edSenha1->text().isEmpty());
            EXPECT_EQ(t.focusWidget(), t.edSenha1);
        });
    EXPECT_EQ(Senha(), QStringList{uc.criptografa("inicial")});
    for (const QString& senha : SenhasAceitas()) {
        boxes.clear();
        ComModal<TfrmTrocarSenha>([&] { u->TrocarSenha(); },
                                  [&](TfrmTrocarSenha& t) {
                                      t.edUsuario->setText("ANA");
                                      t.edSenhaAtual->setText(atual);
                                      t.edSenha1->setText(senha);
                                      t.edSenha2->setText(senha);
                                      t.btnOk->click();
                                      EXPECT_FALSE(t.isVisible());
                                  });
        // value(1) is the box after the confirmation. If there is no second box, QList::value
        // returns an empty string, so the check fails instead of reading past the end.
        EXPECT_EQ(Textos().value(1), QStringLiteral("Senha alterada com sucesso!"));
        EXPECT_TRUE(Entra(senha)) << senha.size();
        // After each change the previous password must stop working. On the first round that
        // previous password is inicial.
        EXPECT_FALSE(Entra(atual));
        atual = senha;
    }
}

TEST_F(SenhaDialogosTest, RedefinirSenhaRefusesWhatCouldNotSignInAndAcceptsTheRest) {
    auto u = std::make_shared<TUsuario>(&uc);
    // Loading ANA (code 2) lets RedefinirSenha work on her without anyone signing in.
    u->Carregar(2);
    ComModal<TfrmRedefinirSenha>([&] { u->RedefinirSenha(); },
                                 [&](TfrmRedefinirSenha& d) {
                                     for (const QString& senha : kSenhasRecusadas) {
                                         boxes.clear();
                                         d.edSenha1->setText(senha);
                                         d.edSenha2->setText(senha);
                                         d.btnOK->click();
                                         EXPECT_EQ(Textos(), QStringList{kSenhaInaceitavel});
                                         EXPECT_TRUE(d.isVisible());
                                         // Each refusal empties edSenha1 and keeps the dialog
                                         // open, so the same dialog takes every refused entry in
                                         // turn.
                                         EXPECT_TRUE(d.edSenha1->text().isEmpty());
                                     }
                                 });
    EXPECT_EQ(Senha(), QStringList{uc.criptografa("inicial")});
    for (const QString& senha : SenhasAceitas()) {
        ComModal<TfrmRedefinirSenha>([&] { u->RedefinirSenha(); },
                                     [&](TfrmRedefinirSenha& d) {
                                         d.edSenha1->setText(senha);
                                         d.edSenha2->setText(senha);
                                         d.btnOK->click();
                                         EXPECT_FALSE(d.isVisible());
                                     });
        EXPECT_TRUE(Entra(senha)) << senha.size();
    }
}

// Typing 40 characters tests the caps. Password edits keep TamanhoSenha characters and show a star
// for each. Login edits keep TamanhoLogin characters, upper-cased.
TEST_F(UserControlTablesTest, PasswordEditsShowStarsAndHoldNoMoreThanTheirColumns) {
    auto u = std::make_shared<TUsuario>(&uc);
    TfrmLogin login(u);
    TfrmTrocarSenha trocar(u);
    TfrmRedefinirSenha redefinir(u);
    TfrmCadUsuario cadastro(&uc);
    const QList<QLineEdit*> senhas = {login.edSenha,     trocar.edSenhaAtual, trocar.edSenha1,
                                      trocar.edSenha2,   redefinir.edSenha1,  redefinir.edSenha2,
                                      cadastro.edSenha1, cadastro.edSenha2};
    for (QLineEdit* e : senhas) {
        QTest::keyClicks(e, QString(40, 's'));
        EXPECT_EQ(e->text(), QString(TUsuario::TamanhoSenha, 's'));
        EXPECT_EQ(e->displayText(), QString(TUsuario::TamanhoSenha, '*'));
    }
    for (QLineEdit* e : {login.edUsuario, trocar.edUsuario, cadastro.edLogin}) {
        QTest::keyClicks(e, QString(40, 'l'));
        EXPECT_EQ(e->text(), QString(TUsuario::TamanhoLogin, 'L'));
    }
    // What the edits took is an ordinary refused login.
    login.btnEntrar->click();
    EXPECT_EQ(Textos(), QStringList{"Usuário ou senha inválidos!"});
    EXPECT_TRUE(login.edUsuario->text().isEmpty() && login.edSenha->text().isEmpty());
}
