/*
 * Builds the user register window as two stacked pages, a filtered grid of users and a tabbed
 * editor, and checks each button's function code with the user control before acting. Every action
 * that touches a user first replaces FUsuario with a fresh TUsuario through NovoUsuario. Delete,
 * password and default password release it through a scope guard on every exit; include and edit
 * keep it until Salvar or Cancelar. The editor is filled by LimparTela followed by CarregarTela
 * and read back by PreencherUsuario, which encrypts the password and collects the profile items
 * and the loose permissions. The grid's selected user is whatever row cdsGrid currently stands on.
 */
#include "uCadUsuario.h"
#include "uCadComum.h"
#include "uUserControl.h"
#include "ui/DesignScale.h"
#include "ui/EditCharCase.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"
#include "ui/PasswordEcho.h"
#include "variant/Variant.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
const QString kAtencao = QStringLiteral("ATENÇÃO");
const QString kErro = QStringLiteral("ERRO");
const QString kSenhaNaoConfirmada =
    QStringLiteral("A senha não foi confirmada corretamente. Certifique-se de que a senha "
                   "coincide exatamente com a senha de confirmação.");
// Yes/No question with the second button, No, as the default, so pressing Enter without thinking
// declines the delete or the default password.
constexpr int kPergunta = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2; // 292

// Function codes of the window's actions.
enum : int {
    fIncluir = 2,
    fAlterar = 3,
    fExcluir = 4,
    fSenha = 5,
    fAdicionarPerfil = 14,
    fRemoverPerfil = 15,
    fAdicionarPermissao = 16,
    fRemoverPermissao = 17,
};

} // namespace

TfrmCadUsuario::TfrmCadUsuario(TUserControl* pUC) : TfrmCadastro(pUC) {
    setWindowTitle(QStringLiteral("Cadastro de Usuários"));
    // Page stack: tsGeral (the list) is added first and tsDetalhe second; MostrarEdicao switches
    // to tsDetalhe and MostrarLista returns to the list.
    PageControl1 = new QStackedWidget(this);

    // List page.
    tsGeral = new QWidget;
    Panel1 = new QWidget(tsGeral);
    Panel1->setFixedHeight(TDesignScale(this).Y(49));
    Label1 = new QLabel(QStringLiteral("Nome:"), Panel1);
    // The filter fields upper-case what is typed, so the LIKE patterns built in
    // AplicarFiltroUsuario always carry upper-case text.
    edNomefiltro = Edit(Panel1, TEditCharCase::ecUpperCase);
    Label7 = new QLabel(QStringLiteral("Login:"), Panel1);
    edFiltroLogin = Edit(Panel1, TEditCharCase::ecUpperCase);
    btnConsultar = Botao(QStringLiteral("F5 Consultar"), Panel1);
    auto* filtro = new QHBoxLayout(Panel1);
    filtro->addWidget(Label1);
    filtro->addWidget(edNomefiltro, 3);
    filtro->addWidget(Label7);
    filtro->addWidget(edFiltroLogin, 1);
    filtro->addWidget(btnConsultar);

    DBGrid1 = new TDBGrid(tsGeral);
    DBGrid1->SetDataSet(&cdsGrid);
    // The columns match the three fields the list query selects. USUCOD is given no width
    // argument.
    TDBGridColumns colunas;
    colunas.Add(QStringLiteral("USUCOD"), QStringLiteral("Código"));
    colunas.Add(QStringLiteral("USULOGIN"), QStringLiteral("Login"), 71);
    colunas.Add(QStringLiteral("USUNOME"), QStringLiteral("Nome"), 316);
    DBGrid1->SetColumns(colunas);

    btnIncluir = Botao(QStringLiteral("F2 Incluir"), tsGeral);
    btnAlterar = Botao(QStringLiteral("F3 Alterar"), tsGeral);
    btnDefinirSenha = Botao(QStringLiteral("F4 Senha"), tsGeral);
    btnExcluir = Botao(QStringLiteral("Excluir"), tsGeral);
    BitBtn1 = Botao(QStringLiteral("Senha Padrão"), tsGeral);
    auto* acoes = new QHBoxLayout;
    for (QPushButton* b : {btnIncluir, btnAlterar, btnDefinirSenha, btnExcluir, BitBtn1})
        acoes->addWidget(b);
    acoes->addStretch(1);
    auto* geral = new QVBoxLayout(tsGeral);
    geral->addWidget(Panel1);
    geral->addWidget(DBGrid1, 1);
    geral->addLayout(acoes);

    // Edit page.
    tsDetalhe = new QWidget;
    PageControl2 = new QTabWidget(tsDetalhe);

    tsDados = new QWidget;
    Label2 = new QLabel(QStringLiteral("Nome:"), tsDados);
    edNome = Edit(tsDados, TEditCharCase::ecUpperCase);
    Label3 = new QLabel(QStringLiteral("Login:"), tsDados);
    edLogin = Edit(tsDados, TEditCharCase::ecUpperCase);
    // Login and password lengths come from TUsuario, the same limits the login dialog applies to
    // its fields.
    edLogin->setMaxLength(TUsuario::TamanhoLogin);
    pnSenha = new QWidget(tsDados);
    Label4 = new QLabel(QStringLiteral("Senha:"), pnSenha);
    edSenha1 = Edit(pnSenha);
    SetPasswordEcho(edSenha1);
    edSenha1->setMaxLength(TUsuario::TamanhoSenha);
    Label5 = new QLabel(QStringLiteral("Confirmar senha:"), pnSenha);
    edSenha2 = Edit(pnSenha);
    SetPasswordEcho(edSenha2);
    edSenha2->setMaxLength(TUsuario::TamanhoSenha);
    auto* senha = new QFormLayout(pnSenha);
    senha->addRow(Label4, edSenha1);
    senha->addRow(Label5, edSenha2);
    cbDeveTrocarSenha =
        new QCheckBox(QStringLiteral("Deve trocar a senha no próximo Logon"), tsDados);
    cbDeveTrocarSenha->setLayoutDirection(Qt::RightToLeft); // text left of the box
    Label6 = new QLabel(QStringLiteral("Tornar este usuário inativo?"), tsDados);
    cbInativo = new QComboBox(tsDados);
    cbInativo->addItems({QStringLiteral("Sim"), QStringLiteral("Não")});
    // Index 0 ("Sim") means inactive and 1 ("Não") active. The default 1 makes a new user active,
    // and LimparTela, CarregarTela and PreencherUsuario all keep this mapping.
    cbInativo->setCurrentIndex(1);
    cbInativo->setToolTip(QStringLiteral("Sim - O usuário perde o direito entrar no sistema!\n"
                                         "Não - O usuário fica ativo, com acesso ao sistema!"));
    auto* dados = new QFormLayout(tsDados);
    dados->addRow(Label2, edNome);
    dados->addRow(Label3, edLogin);
    dados->addRow(pnSenha);
    dados->addRow(cbDeveTrocarSenha);
    dados->addRow(Label6, cbInativo);
    PageControl2->addTab(tsDados, QStringLiteral("Geral"));

    tsMembroDe = new QWidget;
    lbPerfis = new QListWidget;
    btnAdicionarPerfil = Botao(QStringLiteral("Adicionar..."), nullptr);
    btnRemoverPerfil = Botao(QStringLiteral("Remover"), nullptr);
    pnMenbros = PainelLista(tsMembroDe, lbPerfis, btnAdicionarPerfil, btnRemoverPerfil);
    PageControl2->addTab(tsMembroDe, QStringLiteral("Membro de"));

    tsPermissoes = new QWidget;
    GridPermissoes = CriarGradePermissoes();
    btnAdicionarPermissao = Botao(QStringLiteral("Adicionar..."), nullptr);
    btnRemoverPermissao = Botao(QStringLiteral("Remover"), nullptr);
    Panel2 = PainelLista(tsPermissoes, GridPermissoes, btnAdicionarPermissao, btnRemoverPermissao);
    PageControl2->addTab(tsPermissoes, QStringLiteral("Permissões"));

    btnCancelar = Botao(QStringLiteral("Cancelar"), tsDetalhe);
    btnSalvar = Botao(QStringLiteral("Salvar"), tsDetalhe);
    auto* fim = new QHBoxLayout;
    fim->addStretch(1);
    fim->addWidget(btnCancelar);
    fim->addWidget(btnSalvar);
    auto* detalhe = new QVBoxLayout(tsDetalhe);
    detalhe->addWidget(PageControl2, 1);
    detalhe->addLayout(fim);

    PageControl1->addWidget(tsGeral);
    PageControl1->addWidget(tsDetalhe);
    auto* janela = new QVBoxLayout(this);
    janela->setContentsMargins(0, 0, 0, 0); // the pages keep their own margins
    janela->addWidget(PageControl1);
    resize(TDesignScale(this).Size(501, 370)); // designed for Tahoma 8 pt

    // Adapts a member-function pointer to the no-argument callback Ligar takes, so each button
    // below is bound in one line.
    auto ligar = [this](QPushButton* botao, void (TfrmCadUsuario::*handler)()) {
        Ligar(botao, [this, handler] { (this->*handler)(); });
    };
    ligar(btnConsultar, &TfrmCadUsuario::btnConsultarClick);
    ligar(btnIncluir, &TfrmCadUsuario::btnIncluirClick);
    ligar(btnAlterar, &TfrmCadUsuario::btnAlterarClick);
    ligar(btnDefinirSenha, &TfrmCadUsuario::btnDefinirSenhaClick);
    ligar(btnExcluir, &TfrmCadUsuario::btnExcluirClick);
    ligar(BitBtn1, &TfrmCadUsuario::BitBtn1Click);
    ligar(btnSalvar, &TfrmCadUsuario::btnSalvarClick);
    ligar(btnCancelar, &TfrmCadUsuario::btnCancelarClick);
    ligar(btnAdicionarPerfil, &TfrmCadUsuario::btnAdicionarPerfilClick);
    ligar(btnRemoverPerfil, &TfrmCadUsuario::btnRemoverPerfilClick);
    ligar(btnAdicionarPermissao, &TfrmCadUsuario::btnAdicionarPermissaoClick);
    ligar(btnRemoverPermissao, &TfrmCadUsuario::btnRemoverPermissaoClick);
    // Focuses edNome each time the Geral tab becomes current. When that tab is already current, no
    // change signal arrives, and MostrarEdicao covers that case.
    connect(PageControl2, &QTabWidget::currentChanged, this, guarded([this](int index) {
                if (PageControl2->widget(index) == tsDados)
                    tsDadosShow();
            }));

    // The list spans both pages' input controls and the tab bar. A control added to the window
    // must also be added here to take part in key previewing.
    PreviewKeys({edNomefiltro,
                 edFiltroLogin,
                 btnConsultar,
                 DBGrid1,
                 btnIncluir,
                 btnAlterar,
                 btnDefinirSenha,
                 btnExcluir,
                 BitBtn1,
                 PageControl2->tabBar(),
                 edNome,
                 edLogin,
                 edSenha1,
                 edSenha2,
                 cbDeveTrocarSenha,
                 cbInativo,
                 lbPerfis,
                 btnAdicionarPerfil,
                 btnRemoverPerfil,
                 GridPermissoes,
                 btnAdicionarPermissao,
                 btnRemoverPermissao,
                 btnCancelar,
                 btnSalvar});
}

// Reads the code from the grid's current row. The callers check TemLinhaAtual first, so this is
// never asked of an empty grid.
int TfrmCadUsuario::UsuCodAtual() const {
    return cdsGrid.FieldByName(QStringLiteral("USUCOD")).AsInteger();
}

// Replaces any previous user object, so each action starts from a fresh TUsuario bound to the same
// user control.
void TfrmCadUsuario::NovoUsuario() {
    FUsuario = std::make_shared<TUsuario>(FUserControl);
}

// Switching the stack does not change PageControl2's tab. When Geral is already current no
// currentChanged arrives, so tsDadosShow is called here instead.
void TfrmCadUsuario::MostrarEdicao() {
    PageControl1->setCurrentWidget(tsDetalhe);
    if (PageControl2->currentWidget() == tsDados)
        tsDadosShow();
}

// Example: a name filter of JO and an empty login filter give USUNOME LIKE ('%JO%') AND USULOGIN
// LIKE('%%'). Even empty filters leave out rows whose column is null, because LIKE is never true
// on null.
void TfrmCadUsuario::AplicarFiltroUsuario() {
    // The filter texts go between apostrophes with their own apostrophes doubled, so they are
    // compared literally and never end the text early.
    CarregarGrade(QStringLiteral("SELECT USUCOD, USULOGIN, USUNOME FROM UCUSUARIO WHERE "
                                 "USUNOME  LIKE (") +
                  QuotedStr(QLatin1Char('%') + edNomefiltro->text() + QLatin1Char('%')) +
                  QStringLiteral(") AND USULOGIN LIKE(") +
                  QuotedStr(QLatin1Char('%') + edFiltroLogin->text() + QLatin1Char('%')) +
                  QStringLiteral(") ORDER BY USUNOME"));
}

void TfrmCadUsuario::btnConsultarClick() {
    AplicarFiltroUsuario();
}

// Permission is checked before anything changes. LimparTela also brings the editor back to the
// Geral tab.
void TfrmCadUsuario::btnIncluirClick() {
    if (!PermiteFuncao(FUserControl, fIncluir, false))
        return;
    NovoUsuario();
    LimparTela();
    MostrarEdicao();
}

// Loads the full user from the grid's code, then clears the editor and fills it from the loaded
// object.
void TfrmCadUsuario::btnAlterarClick() {
    if (!TemLinhaAtual() || !PermiteFuncao(FUserControl, fAlterar, false))
        return;
    NovoUsuario();
    FUsuario->Carregar(UsuCodAtual());
    LimparTela();
    CarregarTela(*FUsuario);
    PageControl2->setCurrentWidget(tsDados);
    MostrarEdicao();
}

void TfrmCadUsuario::btnExcluirClick() {
    if (!TemLinhaAtual() || !PermiteFuncao(FUserControl, fExcluir, false))
        return;
    // The confirmation names the user from the grid row. Any answer other than Yes leaves
    // everything untouched.
    if (MessageBox(QStringLiteral("Tem Certeza que desja excluir o usuário ") +
                       cdsGrid.FieldByName(QStringLiteral("USUNOME")).AsString() + QLatin1Char('.'),
                   kAtencao, kPergunta, this) != IDYES)
        return;
    NovoUsuario();
    // Releases FUsuario on every exit from here, including the error return and an exception.
    const auto liberar = qScopeGuard([this] { FUsuario.reset(); });
    // Only the code is set; Excluir is given no loaded data.
    FUsuario->USUCOD = UsuCodAtual();
    try {
        FUsuario->Excluir();
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO INESPERADO AO EXCLUIR UM USUÁRIO: \r\r") +
                       ExceptionMessage(e),
                   kAtencao, MB_OK | MB_ICONERROR, this);
        // After a failed delete the grid is not reloaded, so it still shows the row.
        return;
    }
    // A successful delete reruns the current filter, which drops the row from the grid.
    AplicarFiltroUsuario();
}

void TfrmCadUsuario::btnDefinirSenhaClick() {
    if (!TemLinhaAtual() || !PermiteFuncao(FUserControl, fSenha, false))
        return;
    NovoUsuario();
    // The guard releases FUsuario even when Carregar or RedefinirSenha throws.
    const auto liberar = qScopeGuard([this] { FUsuario.reset(); });
    FUsuario->Carregar(UsuCodAtual());
    FUsuario->RedefinirSenha();
}

void TfrmCadUsuario::BitBtn1Click() {
    // Uses the same function code as btnDefinirSenha.
    if (!TemLinhaAtual() || !PermiteFuncao(FUserControl, fSenha, false))
        return;
    if (MessageBox(QStringLiteral("Tem certeza que desja definir a senha padrão para o usuáro ") +
                       cdsGrid.FieldByName(QStringLiteral("USUNOME")).AsString() +
                       QStringLiteral(" ?"),
                   kAtencao, kPergunta, this) != IDYES)
        return;
    NovoUsuario();
    const auto liberar = qScopeGuard([this] { FUsuario.reset(); });
    FUsuario->Carregar(UsuCodAtual());
    try {
        // The message decrypts USUSENHA as it stands after zerarSenha. A failure in either step
        // shows the error box instead of the new password.
        FUsuario->zerarSenha();
        MessageBox(QStringLiteral("A senha agora é ") +
                       FUserControl->descriptografa(FUsuario->USUSENHA) +
                       QStringLiteral("!\r\rO usuário será obrigado a trocar a senha no próximo "
                                      "Logon!"),
                   kAtencao, MB_OK | MB_ICONINFORMATION, this);
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO AO DEFINIR SENHA PADRÃO: \r") + ExceptionMessage(e), kErro,
                   MB_OK | MB_ICONERROR, this);
    }
}

void TfrmCadUsuario::btnSalvarClick() {
    // A login or password that Logar could never match is refused; nothing is stored.
    if (!TUsuario::LoginAceitavel(edLogin->text())) {
        MessageBox(TUsuario::LoginInaceitavel, kAtencao, MB_OK | MB_ICONINFORMATION, this);
        edLogin->setFocus();
        return;
    }
    // Example: Senha1 ABC with Senha2 ABD fails the confirmation and shows kSenhaNaoConfirmada
    // with the error icon. Equal texts that SenhaAceitavel rejects show SenhaInaceitavel with the
    // information icon. Both fields are cleared in either case.
    const bool confirmada = edSenha1->text() == edSenha2->text();
    if (!confirmada || !TUsuario::SenhaAceitavel(edSenha1->text())) {
        MessageBox(confirmada ? TUsuario::SenhaInaceitavel : kSenhaNaoConfirmada, kAtencao,
                   MB_OK | (confirmada ? MB_ICONINFORMATION : MB_ICONERROR), this);
        edSenha1->clear();
        edSenha2->clear();
        edSenha1->setFocus();
        return;
    }
    // Validation runs before this check, so with no include or edit in progress the messages can
    // still appear, but nothing is stored.
    if (!FUsuario)
        return;
    // Salvar is not wrapped in a try here. After it returns, the grid is reloaded with the current
    // filter, the list is shown and the object is released.
    PreencherUsuario(*FUsuario);
    FUsuario->Salvar();
    AplicarFiltroUsuario();
    MostrarLista();
    FUsuario.reset();
}

// Drops the editor's object and its unsaved changes without touching the database.
void TfrmCadUsuario::btnCancelarClick() {
    FUsuario.reset();
    MostrarLista();
}

void TfrmCadUsuario::btnAdicionarPerfilClick() {
    if (!PermiteFuncao(FUserControl, fAdicionarPerfil, true))
        return;
    auto perfil = std::make_shared<TPerfil>(FUserControl);
    // Buscar opens the profile search. PERCOD stays 0 unless a profile was chosen and found, and
    // that gates the add. AcrescentarItem is handed the message to show for a profile already
    // listed.
    perfil->Buscar();
    if (perfil->PERCOD > 0)
        AcrescentarItem(lbPerfis, perfil->PerNome, perfil,
                        QStringLiteral("O perfil ") + perfil->PerNome +
                            QStringLiteral(" já se encontra na lista!"),
                        this);
}

void TfrmCadUsuario::btnRemoverPerfilClick() {
    // A profile must be selected before the function check is made, so an empty selection never
    // asks the user control.
    if (lbPerfis->currentRow() >= 0 && PermiteFuncao(FUserControl, fRemoverPerfil, true))
        RemoverItem(lbPerfis, QStringLiteral("Tem certeza que deseja remover o perfil "), this);
}

void TfrmCadUsuario::btnAdicionarPermissaoClick() {
    if (PermiteFuncao(FUserControl, fAdicionarPermissao, true))
        PermissoesTela::Adicionar(cdsPermissoes, FUserControl, this);
}

void TfrmCadUsuario::btnRemoverPermissaoClick() {
    // An empty permission grid skips the function check entirely.
    if (!cdsPermissoes.IsEmpty() && PermiteFuncao(FUserControl, fRemoverPermissao, true))
        PermissoesTela::Remover(cdsPermissoes, this);
}

// Resets the editor to a new-user state: inactive combo at 1 ("Não"), no profiles, no loose
// permissions, and the Geral tab current.
void TfrmCadUsuario::LimparTela() {
    edNome->clear();
    edLogin->clear();
    edSenha1->clear();
    edSenha2->clear();
    cbInativo->setCurrentIndex(1);
    lbPerfis->clear();
    cdsPermissoes.EmptyDataSet();
    PageControl2->setCurrentWidget(tsDados);
}

// Both password fields receive the decrypted stored password. Saving without touching them
// therefore passes the confirmation check, and PreencherUsuario re-encrypts the same text.
void TfrmCadUsuario::CarregarTela(const TUsuario& pUsuario) {
    edNome->setText(pUsuario.USUNOME);
    edLogin->setText(pUsuario.USULOGIN);
    const QString senha = FUserControl->descriptografa(pUsuario.USUSENHA);
    edSenha1->setText(senha);
    edSenha2->setText(senha);
    cbDeveTrocarSenha->setChecked(pUsuario.USUDeveTrocarSenha);
    // True maps to index 0 ("Sim").
    cbInativo->setCurrentIndex(pUsuario.USUINATIVO ? 0 : 1);
    lbPerfis->clear();
    // Each item carries its profile object, which PreencherUsuario collects back through
    // ObjetosDaLista.
    for (const auto& perfil : pUsuario.Perfis)
        lbPerfis->addItem(new TItemObjeto<TPerfil>(perfil->PerNome, perfil));
    PermissoesTela::Carregar(cdsPermissoes, pUsuario.PermissoesAvulsas);
}

// Copies the editor into the object. Index 0 of cbInativo becomes USUINATIVO true, and the
// password goes through criptografa before it is stored.
void TfrmCadUsuario::PreencherUsuario(TUsuario& pUsuario) {
    pUsuario.USUNOME = edNome->text();
    pUsuario.USULOGIN = edLogin->text();
    pUsuario.USUSENHA = FUserControl->criptografa(edSenha1->text());
    pUsuario.USUINATIVO = cbInativo->currentIndex() == 0;
    pUsuario.USUDeveTrocarSenha = cbDeveTrocarSenha->isChecked();
    pUsuario.Perfis = ObjetosDaLista<TPerfil>(lbPerfis);
    pUsuario.PermissoesAvulsas = PermissoesTela::Ler(cdsPermissoes, FUserControl);
}

void TfrmCadUsuario::tsDadosShow() {
    edNome->setFocus();
}

// F2 to F5 click the matching list-page buttons.
void TfrmCadUsuario::FormKeyDown(QKeyEvent* event) {
    ClicarAtalho(event,
                 {{Qt::Key_F2, btnIncluir},
                  {Qt::Key_F3, btnAlterar},
                  {Qt::Key_F4, btnDefinirSenha},
                  {Qt::Key_F5, btnConsultar}},
                 btnExcluir);
}
