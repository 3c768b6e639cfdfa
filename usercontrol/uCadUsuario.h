#pragma once
// TfrmCadUsuario: the "Cadastro de Usuários" window. Its list page filters the users by name
// and login and offers include, edit, delete, password definition and the default password;
// its edit page holds the user's data, the profiles it belongs to and the functions granted
// to it directly. Every action asks the user control for its function first.
#include "uCadComum.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
class TUsuario;

class TfrmCadUsuario : public TfrmCadastro {
    Q_OBJECT
public:
    explicit TfrmCadUsuario(TUserControl* pUC); // runs no query and never throws

    // The user the current action works on; none outside an action.
    const std::shared_ptr<TUsuario>& Usuario() const { return FUsuario; }
    void SetUsuario(std::shared_ptr<TUsuario> value) { FUsuario = std::move(value); }

    QWidget* Panel1;
    QLabel* Label1;
    QLineEdit* edNomefiltro;
    QLabel* Label7;
    QLineEdit* edFiltroLogin;
    QPushButton* btnConsultar;
    TDBGrid* DBGrid1;
    QPushButton* btnIncluir;
    QPushButton* btnAlterar;
    QPushButton* btnDefinirSenha;
    QPushButton* btnExcluir;
    QPushButton* BitBtn1; // "Senha Padrão"

    QTabWidget* PageControl2;
    QWidget* tsDados;
    QLabel* Label2;
    QLineEdit* edNome;
    QLabel* Label3;
    QLineEdit* edLogin;
    QWidget* pnSenha;
    QLabel* Label4;
    QLineEdit* edSenha1;
    QLabel* Label5;
    QLineEdit* edSenha2;
    QCheckBox* cbDeveTrocarSenha;
    QLabel* Label6;
    QComboBox* cbInativo; // "Sim", "Não"
    QWidget* tsMembroDe;
    QWidget* pnMenbros;
    QListWidget* lbPerfis; // items carry their TPerfil (TItemObjeto)
    QPushButton* btnAdicionarPerfil;
    QPushButton* btnRemoverPerfil;
    QWidget* tsPermissoes;
    QWidget* Panel2;
    TDBGrid* GridPermissoes;
    QPushButton* btnAdicionarPermissao;
    QPushButton* btnRemoverPermissao;
    QPushButton* btnSalvar;
    // cdsGrid holds USUCOD, USULOGIN, USUNOME.

protected:
    void FormKeyDown(QKeyEvent* event) override;

private:
    int UsuCodAtual() const;
    void NovoUsuario();
    void MostrarEdicao();

    void AplicarFiltroUsuario();
    void LimparTela();
    void CarregarTela(const TUsuario& pUsuario);
    void PreencherUsuario(TUsuario& pUsuario);

    void btnConsultarClick();
    void btnIncluirClick();
    void btnAlterarClick();
    void btnExcluirClick();
    void btnDefinirSenhaClick();
    void BitBtn1Click();
    void btnSalvarClick();
    void btnCancelarClick();
    void btnAdicionarPerfilClick();
    void btnRemoverPerfilClick();
    void btnAdicionarPermissaoClick();
    void btnRemoverPermissaoClick();
    void tsDadosShow();

    std::shared_ptr<TUsuario> FUsuario;
};
