/*
 * Tests of the profile maintenance window, with the administrator signed in and user 5, MARIA,
 * added. The window switches between a list page, tsGeral, and an edit page. Keys on the list open
 * the edit page, and Salvar writes the profile, its members and its permissions, then returns to
 * the list. The member and function choosers are driven as modal dialogs through ComModal. Message
 * boxes are recorded and answered from respostas.
 */
#include "uCadPerfil.h"
#include "CadastroFixture.h"
#include "uBuscaFuncao.h"
#include "uBuscaRapidaForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

class CadPerfilTest : public CadastroTest {
protected:
    CadPerfilTest() {
        Executar(QStringLiteral("INSERT INTO UCUSUARIO VALUES (5, 'MARIA', 'x', 'MARIA', 'N', "
                                "'N')"));
        form = std::make_unique<TfrmCadPerfil>(&uc);
        form->show();
    }
    void Clicar(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    bool NaLista() const { return form->PageControl1->currentWidget() == form->tsGeral; }
    // Opens the user search from Adicionar, types the name and presses Return twice in its field.
    // The tests expect the matching user to become a member.
    void EscolherUsuario(const QString& nome) {
        ComModal<TfBuscaRapidaForm>([&] { Clicar(form->btnAdicionar); },
                                    [&](TfBuscaRapidaForm& f) {
                                        QTest::keyClicks(f.edCampoLista, nome);
                                        QTest::keyClick(f.edCampoLista, Qt::Key_Return);
                                        QTest::keyClick(f.edCampoLista, Qt::Key_Return);
                                    });
    }

    std::unique_ptr<TfrmCadPerfil> form;
};

TEST_F(CadPerfilTest, IncluirSavesMembersAndPermissionsUnderANewCode) {
    EXPECT_EQ(form->windowTitle(), "Cadastro de Perfil");
    // F2 in the filter field starts a new profile on the edit page, with code 0 until it is saved.
    QTest::keyClick(form->edNomefiltro, Qt::Key_F2);
    ASSERT_FALSE(NaLista());
    EXPECT_EQ(form->lbCodigo->text(), "0");
    // Saving without a name shows one box and stays on the edit page.
    Clicar(form->btnSalvar);
    EXPECT_EQ(Textos(), QStringList("Informe o nome do perfil!"));
    EXPECT_FALSE(NaLista());

    QTest::keyClicks(form->edNomePerfil, "caixas");
    EscolherUsuario("MAR");
    // Choosing the same user a second time is refused with a box instead of adding a duplicate
    // member.
    EscolherUsuario("MAR");
    EXPECT_EQ(Textos().last(), "O usuário MARIA já se encontra na lista de membros deste grupo!");
    ComModal<TfrmBuscaFuncao>([&] { Clicar(form->btnAdicionarPermissao); },
                              [&](TfrmBuscaFuncao& p) {
                                  p.btnFiltrar->click();
                                  // F4 marks the grid's current row, the first after filtering,
                                  // which is function 6.
                                  QTest::keyClick(p.DBGrid1, Qt::Key_F4);
                                  p.btnOk->click();
                              });
    EXPECT_EQ(Coluna(form->GridPermissoes, 0), QStringList("6"));
    Clicar(form->btnSalvar);
    EXPECT_TRUE(erros.isEmpty()) << erros.join('\n').toStdString();
    EXPECT_TRUE(NaLista());
    // The new profile gets code 2, after the default profile 1, and its name is stored in upper
    // case.
    EXPECT_EQ(Linhas("SELECT PERCOD, PERNOME, PERDESCRICAO FROM UCPERFIL WHERE PERCOD <> 1"),
              QStringList("2|CAIXAS|"));
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCPERFIL_USUARIO WHERE PERCOD = 2"), QStringList("5"));
    EXPECT_EQ(Linhas("SELECT FUNCOD FROM UCPERMISSOES_PERFIL WHERE PERCOD = 2"), QStringList("6"));
    // After saving, the list is refreshed with an empty name filter.
    EXPECT_EQ(cds.CommandText, "SELECT PERCOD, PERNOME, PERDESCRICAO FROM UCPERFIL WHERE "
                               "PERNOME LIKE ('%%');");
    EXPECT_EQ(Coluna(form->DBGrid1, 1), QStringList({"CONTROLADOR DE USUÁRIOS", "CAIXAS"}));
}

TEST_F(CadPerfilTest, AlterarRemovesMembersAndExcluirRefusesAProfileWithMembers) {
    QTest::keyClicks(form->edNomefiltro, "contr");
    QTest::keyClick(form->edNomefiltro, Qt::Key_F5);
    ASSERT_EQ(Coluna(form->DBGrid1, 0), QStringList("1"));

    // The first Excluir is answered No. The second gets the default Yes but is refused because the
    // profile has members, so its 17 permissions remain.
    respostas = {IDNO};
    Clicar(form->btnExcluir);
    EXPECT_EQ(Textos(), QStringList("Tem certeza que deseja excluir o perfil CONTROLADOR DE "
                                    "USUÁRIOS?"));
    Clicar(form->btnExcluir);
    EXPECT_EQ(Textos().last(), "Existem usuários com este perfil!");
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL"), QStringList("17"));
    EXPECT_EQ(form->Perfil(), nullptr);

    boxes.clear();
    // F3 in the grid opens the current profile, code 1, for editing.
    QTest::keyClick(form->DBGrid1, Qt::Key_F3);
    ASSERT_FALSE(NaLista());
    EXPECT_EQ(form->lbCodigo->text(), "1");
    EXPECT_EQ(form->edDescricaoPerfil->text(), "TEM TODAS AS PERMISSÕES PARA LIDAR COM USUÁRIOS");
    ASSERT_EQ(form->lbMembros->count(), 1);
    form->lbMembros->setCurrentRow(0);
    // The removal asks for confirmation, which is answered Yes because respostas is empty.
    Clicar(form->btnRemover);
    EXPECT_EQ(Textos(), QStringList("Tem certeza que deseja remover o usuario ADMINSTRADOR DO "
                                    "SISTEMA"));
    QTest::keyClick(form->edNomePerfil, Qt::Key_F3); // no F keys on the edit page
    Clicar(form->btnSalvar);
    // Saving deletes the removed member but keeps all 17 permissions.
    EXPECT_TRUE(NaLista());
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE PERCOD = 1"), QStringList("0"));
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 1"),
              QStringList("17"));

    // A user without rights: Excluir shows the component's box, "Adicionar..." one more.
    EntrarSemDireitos();
    boxes.clear();
    // User 2 lacks function 8, so Excluir shows only the component's refusal, whose text ends with
    // that code.
    Clicar(form->btnExcluir);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.endsWith("Código da função: 8"));
    Clicar(form->btnAdicionar);
    EXPECT_EQ(boxes.size(), 3u);
    // Neither refused action added a profile, so only the default one remains.
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL"), QStringList("1"));
}
