#pragma once
// TfrmCadUsuario: the "Cadastro de Usuários" window. Its list page filters the users by name
// and login and offers include, edit, delete, password definition and the default password;
// its edit page holds the user's data, the profiles it belongs to and the functions granted
// to it directly. Every action asks the user control for its function first.
#include "dataset/ClientDataSet.h"
#include "ui/DBGrid.h"
#include "ui/KeyPreviewDialog.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class TPerfil;
class TUserControl;
class TUsuario;

class TfrmCadUsuario : public TKeyPreviewDialog {
    Q_OBJECT
public:
    explicit TfrmCadUsuario(TUserControl* pUC); // runs no query and never throws

    TUserControl* UserControl() const { return FUserControl; }
    void SetUserControl(TUserControl* value) { FUserControl = value; }
    // The user the current action works on; none outside an action.
    const std::shared_ptr<TUsuario>& Usuario() const { return FUsuario; }
    void SetUsuario(std::shared_ptr<TUsuario> value) { FUsuario = std::move(value); }

    QStackedWidget* PageControl1; // pages without tabs: only code changes them
    QWidget* tsGeral;             // the list page
    QWidget* tsDetalhe;           // the edit page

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
    QPushButton* btnCancelar;
    QPushButton* btnSalvar;

    TClientDataSet cdsGrid;       // copy of the last list query: USUCOD, USULOGIN, USUNOME
    TClientDataSet cdsPermissoes; // FUNCOD, FUNNOME, ModCod, ModNome

protected:
    bool PreviewKeyPress(QWidget* control, QKeyEvent* event) override;

private:
    bool TemLinhaAtual() const;
    int UsuCodAtual() const;
    void NovoUsuario();
    void MostrarLista();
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
    void FormKeyDown(QKeyEvent* event);
    bool FormKeyPress(QWidget* control, QKeyEvent* event); // true: the key is swallowed

    TUserControl* FUserControl;
    std::shared_ptr<TUsuario> FUsuario;
};
