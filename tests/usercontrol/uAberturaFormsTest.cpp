// The component's entry points that open the maintenance windows and the function picker.
#include "UserControlFixture.h"
#include "uBuscaFuncao.h"
#include "uCadPerfil.h"
#include "uCadUsuario.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// The steps run from a zero-delay timer, which fires once ShowCadUsuario's modal loop is running.
// The title check therefore sees the window that call opened. An empty boxes list means there was
// no refusal or error.
TEST_F(UserControlTablesTest, ShowCadUsuarioOpensTheUserWindowModally) {
    Entrar(1);
    ComModal<TfrmCadUsuario>([&] { uc.ShowCadUsuario(); },
                             [](TfrmCadUsuario& f) {
                                 EXPECT_EQ(f.windowTitle(), QStringLiteral("Cadastro de Usuários"));
                             });
    EXPECT_TRUE(boxes.empty());
}

TEST_F(UserControlTablesTest, ShowCadPerfilOpensTheProfileWindowOnlyWhenAllowed) {
    Entrar(1); // the administrator's profile grants function 6
    ComModal<TfrmCadPerfil>([&] { uc.ShowCadPerfil(); }, [](TfrmCadPerfil&) {});
    EXPECT_TRUE(boxes.empty());

    Executar("INSERT INTO UCUSUARIO VALUES (2, 'SEM', 'x', 'SEM PERFIL', 'N', 'N')");
    Entrar(2);
    // User 2 has no profile. Both Permite's refusal and this method's message are recorded, and
    // boxes was still empty after the first part, so this method's message is the second.
    uc.ShowCadPerfil(); // refused: Permite's message, then this one; no window
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Text, QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"));
}

TEST_F(UserControlTablesTest, BuscarLoadsTheChosenFunctionAndKeepsItOnCancel) {
    TFuncao f(&uc);
    f.carregar(6);
    const QString antes = f.FunNome;
    // done(0) closes the picker as a cancel, so the code loaded before, 6, and its name must stay.
    ComModal<TfrmBuscaFuncao>([&] { f.buscar(); }, [](TfrmBuscaFuncao& p) { p.done(0); });
    EXPECT_EQ(f.FunCod, 6);
    EXPECT_EQ(f.FunNome, antes);

    int escolhido = 0;
    ComModal<TfrmBuscaFuncao>([&] { f.buscar(); },
                              [&](TfrmBuscaFuncao& p) {
                                  QTest::mouseClick(p.btnFiltrar, Qt::LeftButton);
                                  p.DBGrid1->Model().SetCurrentRow(3);
                                  QTest::keyClick(p.DBGrid1, Qt::Key_F4);
                                  QTest::mouseClick(p.btnOk, Qt::LeftButton);
                                  escolhido = p.wFunCod();
                              });
    EXPECT_GT(escolhido, 0);
    EXPECT_NE(escolhido, 6);
    EXPECT_EQ(f.FunCod, escolhido);
    EXPECT_FALSE(f.FunNome.isEmpty());
}

TEST_F(UserControlTablesTest, PickerCodeFieldPutsOnlyDigitsIntoItsStatement) {
    auto picker = TfrmBuscaFuncao::Create(&uc);
    picker->show();
    // setText bypasses the field's validator. A filter on this text must match no row, while "6"
    // matches exactly one function.
    picker->edFunCod->setText(QStringLiteral("1 or 1=1")); // set by code, past the validator
    QTest::mouseClick(picker->btnFiltrar, Qt::LeftButton);
    EXPECT_EQ(picker->DBGrid1->Model().rowCount(), 0);
    picker->edFunCod->setText(QStringLiteral("6"));
    QTest::mouseClick(picker->btnFiltrar, Qt::LeftButton);
    EXPECT_EQ(picker->DBGrid1->Model().rowCount(), 1);
}
