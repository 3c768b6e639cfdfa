/*
 * Implements the profile maintenance window on top of TfrmCadastro: a list page filtered by name,
 * and an edit page with the code, name, description, members and granted functions. Each action
 * first checks its function code through PermiteFuncao, silently on the list page and with the
 * extra refusal message for member and permission buttons. Editing works on FPerfil: Incluir
 * creates an empty TPerfil and Alterar creates one and loads the current row into it. CarregarTela
 * fills the screen from it, PreencherPerfil copies the screen back into it on Salvar, and Cancelar
 * drops it. After a save or a delete the list is queried again, so the grid shows the change.
 */
#include "uCadPerfil.h"
#include "uCadComum.h"
#include "uUserControl.h"
#include "ui/DesignScale.h"
#include "ui/EditCharCase.h"
#include "ui/MessageBox.h"
#include "variant/Variant.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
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
constexpr int kPergunta = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2; // 292

// Function codes of the window's actions.
enum : int {
    // The codes PermiteFuncao checks for each button of this window.
    fAlterar = 7,
    fExcluir = 8,
    fIncluir = 9,
    fAdicionarMembro = 10,
    fRemoverMembro = 11,
    fAdicionarPermissao = 12,
    fRemoverPermissao = 13,
};

} // namespace

TfrmCadPerfil::TfrmCadPerfil(TUserControl* pUC) : TfrmCadastro(pUC) {
    setWindowTitle(QStringLiteral("Cadastro de Perfil"));
    // The base class's PreviewKeyPress and MostrarLista use PageControl1, tsGeral and tsDetalhe,
    // so all three are assigned in this constructor.
    PageControl1 = new QStackedWidget(this);

    // List page.
    tsGeral = new QWidget;
    pnFiltro = new QWidget(tsGeral);
    pnFiltro->setFixedHeight(TDesignScale(this).Y(41));
    Label1 = new QLabel(QStringLiteral("Nome:"), pnFiltro);
    // The filter and edNomePerfil both use ecUpperCase, so a typed filter is in the same case as
    // names entered in this window.
    edNomefiltro = Edit(pnFiltro, TEditCharCase::ecUpperCase);
    btnConsultar = Botao(QStringLiteral("F5 Consultar"), pnFiltro);
    auto* filtro = new QHBoxLayout(pnFiltro);
    filtro->addWidget(Label1);
    filtro->addWidget(edNomefiltro, 1);
    filtro->addWidget(btnConsultar);
    DBGrid1 = new TDBGrid(tsGeral);
    DBGrid1->SetDataSet(&cdsGrid);
    TDBGridColumns colunas;
    // PerCodAtual reads the PERCOD field of the current row.
    colunas.Add(QStringLiteral("PERCOD"), QStringLiteral("Código"), 47);
    colunas.Add(QStringLiteral("PERNOME"), QStringLiteral("Nome"), 152);
    colunas.Add(QStringLiteral("PERDESCRICAO"), QStringLiteral("Descrição"), 255);
    DBGrid1->SetColumns(colunas);
    // A description (up to 200 characters) may be longer than its column: the column takes
    // the rest of the grid, and the hint shows the whole text.
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->SetCellHints(true);
    btnIncluir = Botao(QStringLiteral("F2 Incluir"), tsGeral);
    btnAlterar = Botao(QStringLiteral("F3 Alterar"), tsGeral);
    btnExcluir = Botao(QStringLiteral("Excluir"), tsGeral);
    auto* acoes = new QHBoxLayout;
    for (QPushButton* b : {btnIncluir, btnAlterar, btnExcluir})
        acoes->addWidget(b);
    acoes->addStretch(1);
    auto* geral = new QVBoxLayout(tsGeral);
    geral->addWidget(pnFiltro);
    geral->addWidget(DBGrid1, 1);
    geral->addLayout(acoes);

    // Edit page.
    tsDetalhe = new QWidget;
    Label4 = new QLabel(QStringLiteral("Código:"), tsDetalhe);
    lbCodigo = new QLabel(QStringLiteral("0"), tsDetalhe);
    Label2 = new QLabel(QStringLiteral("Nome do perfil:"), tsDetalhe);
    edNomePerfil = Edit(tsDetalhe, TEditCharCase::ecUpperCase, 50);
    Label3 = new QLabel(QStringLiteral("Descrição:"), tsDetalhe);
    edDescricaoPerfil = Edit(tsDetalhe, TEditCharCase::ecUpperCase, 200);
    PageControl2 = new QTabWidget(tsDetalhe);
    tsMembros = new QWidget;
    lbMembros = new QListWidget;
    // The buttons are created with no parent; PainelLista reparents them into the tab's panel.
    btnAdicionar = Botao(QStringLiteral("Adicionar..."), nullptr);
    btnRemover = Botao(QStringLiteral("Remover"), nullptr);
    pnMenbros = PainelLista(tsMembros, lbMembros, btnAdicionar, btnRemover);
    PageControl2->addTab(tsMembros, QStringLiteral("Membros"));
    tsPermissoes = new QWidget;
    // The grid works over cdsPermissoes, which the base constructor has already created by the
    // time this body runs.
    GridPermissoes = CriarGradePermissoes();
    btnAdicionarPermissao = Botao(QStringLiteral("Adicionar..."), nullptr);
    btnRemoverPermissao = Botao(QStringLiteral("Remover"), nullptr);
    Panel1 = PainelLista(tsPermissoes, GridPermissoes, btnAdicionarPermissao, btnRemoverPermissao);
    PageControl2->addTab(tsPermissoes, QStringLiteral("Permissões"));
    btnCancelar = Botao(QStringLiteral("Cancelar"), tsDetalhe);
    btnSalvar = Botao(QStringLiteral("Salvar"), tsDetalhe);
    auto* dados = new QFormLayout;
    dados->addRow(Label4, lbCodigo);
    dados->addRow(Label2, edNomePerfil);
    dados->addRow(Label3, edDescricaoPerfil);
    auto* fim = new QHBoxLayout;
    fim->addStretch(1);
    fim->addWidget(btnCancelar);
    fim->addWidget(btnSalvar);
    auto* detalhe = new QVBoxLayout(tsDetalhe);
    detalhe->addLayout(dados);
    detalhe->addWidget(PageControl2, 1);
    detalhe->addLayout(fim);

    PageControl1->addWidget(tsGeral);
    PageControl1->addWidget(tsDetalhe);
    auto* janela = new QVBoxLayout(this);
    janela->setContentsMargins(0, 0, 0, 0); // the pages keep their own margins
    janela->addWidget(PageControl1);
    resize(TDesignScale(this).Size(501, 402)); // designed for Tahoma 8 pt

    // Turns a member-function pointer into the std::function that Ligar expects, so each button's
    // handler runs with that button busy.
    auto ligar = [this](QPushButton* botao, void (TfrmCadPerfil::*handler)()) {
        Ligar(botao, [this, handler] { (this->*handler)(); });
    };
    ligar(btnConsultar, &TfrmCadPerfil::btnConsultarClick);
    ligar(btnIncluir, &TfrmCadPerfil::btnIncluirClick);
    ligar(btnAlterar, &TfrmCadPerfil::btnAlterarClick);
    ligar(btnExcluir, &TfrmCadPerfil::btnExcluirClick);
    ligar(btnSalvar, &TfrmCadPerfil::btnSalvarClick);
    ligar(btnCancelar, &TfrmCadPerfil::btnCancelarClick);
    ligar(btnAdicionar, &TfrmCadPerfil::btnAdicionarClick);
    ligar(btnRemover, &TfrmCadPerfil::btnRemoverClick);
    ligar(btnAdicionarPermissao, &TfrmCadPerfil::btnAdicionarPermissaoClick);
    ligar(btnRemoverPermissao, &TfrmCadPerfil::btnRemoverPermissaoClick);

    PreviewKeys({edNomefiltro, btnConsultar, DBGrid1, btnIncluir, btnAlterar, btnExcluir,
                 edNomePerfil, edDescricaoPerfil, PageControl2->tabBar(), lbMembros, btnAdicionar,
                 btnRemover, GridPermissoes, btnAdicionarPermissao, btnRemoverPermissao,
                 btnCancelar, btnSalvar});
}

// Reads the current grid row; callers check TemLinhaAtual first so it never reads an empty grid.
int TfrmCadPerfil::PerCodAtual() const {
    return cdsGrid.FieldByName(QStringLiteral("PERCOD")).AsInteger();
}

// Replaces any earlier object; the old one is released once nothing else refers to it.
void TfrmCadPerfil::NovoPerfil() {
    FPerfil = std::make_shared<TPerfil>(FUserControl);
}

void TfrmCadPerfil::MostrarEdicao() {
    PageControl1->setCurrentWidget(tsDetalhe);
}

void TfrmCadPerfil::Aplicarfiltro() {
    // Example: the filter AD gives LIKE ('%AD%'), and an empty filter gives '%%', which lists
    // every profile whose name is not null.
    FUserControl->iniciatrans();
    // The filter text goes between apostrophes with its own apostrophes doubled, so it is
    // compared literally and never ends the text early.
    CarregarGrade(
        QStringLiteral("SELECT PERCOD, PERNOME, PERDESCRICAO FROM UCPERFIL WHERE PERNOME LIKE (") +
        QuotedStr(QLatin1Char('%') + edNomefiltro->text() + QLatin1Char('%')) +
        QStringLiteral(");"));
    FUserControl->CommitTrans();
}

void TfrmCadPerfil::btnConsultarClick() {
    Aplicarfiltro();
}

void TfrmCadPerfil::btnIncluirClick() {
    // This check passes false, so only the component's own refusal is shown.
    if (!PermiteFuncao(FUserControl, fIncluir, false))
        return;
    NovoPerfil();
    // LimparTela sets the code label to 0, so PreencherPerfil later reads PERCOD 0 for a new
    // profile.
    LimparTela();
    MostrarEdicao();
}

void TfrmCadPerfil::btnAlterarClick() {
    if (!TemLinhaAtual() || !PermiteFuncao(FUserControl, fAlterar, false))
        return;
    NovoPerfil();
    // The profile is loaded before LimparTela, which only clears the screen; CarregarTela then
    // fills the screen from the loaded object.
    FPerfil->Carregar(PerCodAtual());
    LimparTela();
    CarregarTela(*FPerfil);
    MostrarEdicao();
}

void TfrmCadPerfil::btnExcluirClick() {
    // A row whose code is 0 or below is ignored.
    if (!TemLinhaAtual() || PerCodAtual() <= 0 || !PermiteFuncao(FUserControl, fExcluir, false))
        return;
    NovoPerfil();
    // The guard drops the object on every exit: answer No, a completed delete, or an error.
    const auto liberar = qScopeGuard([this] { FPerfil.reset(); });
    FPerfil->Carregar(PerCodAtual());
    if (MessageBox(QStringLiteral("Tem certeza que deseja excluir o perfil ") + FPerfil->PerNome +
                       QLatin1Char('?'),
                   kAtencao, kPergunta, this) != IDYES)
        return;
    try {
        FPerfil->Excluir();
        // The list is queried again only after a delete succeeds; if Excluir throws, the error is
        // shown and the grid stays as it was.
        Aplicarfiltro();
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO: \r\r") + ExceptionMessage(e), kAtencao,
                   MB_OK | MB_ICONERROR, this);
    }
}

void TfrmCadPerfil::btnSalvarClick() {
    // The name is checked first; an empty name keeps the edit page open and puts the focus back on
    // the name field.
    if (edNomePerfil->text().isEmpty()) {
        MessageBox(QStringLiteral("Informe o nome do perfil!"), kAtencao,
                   MB_OK | MB_ICONINFORMATION, this);
        edNomePerfil->setFocus();
        return;
    }
    if (!FPerfil)
        return;
    PreencherPerfil(*FPerfil);
    try {
        FPerfil->Salvar();
        // Only a successful save queries the list again and returns to the list page; on an error
        // the edit page and FPerfil stay, so the operator can correct the data and save again.
        Aplicarfiltro();
        MostrarLista();
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO: \r\r") + ExceptionMessage(e), QStringLiteral("ERRO"),
                   MB_OK | MB_ICONERROR, this);
    }
}

void TfrmCadPerfil::btnCancelarClick() {
    // Drops the edited object without saving; the screen keeps its contents until the next
    // LimparTela.
    FPerfil.reset();
    MostrarLista();
}

void TfrmCadPerfil::btnAdicionarClick() {
    if (!PermiteFuncao(FUserControl, fAdicionarMembro, true))
        return;
    auto usuario = std::make_shared<TUsuario>(FUserControl);
    usuario->Buscar();
    // Only a user with a positive USUCOD after Buscar is added, and AcrescentarItem detects
    // repeats by the shown name USUNOME.
    if (usuario->USUCOD > 0)
        AcrescentarItem(lbMembros, usuario->USUNOME, usuario,
                        QStringLiteral("O usuário ") + usuario->USUNOME +
                            QStringLiteral(" já se encontra na lista de membros deste grupo!"),
                        this);
}

void TfrmCadPerfil::btnRemoverClick() {
    // The currentRow check is required, because RemoverItem reads the selected item's text.
    if (lbMembros->currentRow() >= 0 && PermiteFuncao(FUserControl, fRemoverMembro, true))
        RemoverItem(lbMembros, QStringLiteral("Tem certeza que deseja remover o usuario "), this);
}

void TfrmCadPerfil::btnAdicionarPermissaoClick() {
    if (PermiteFuncao(FUserControl, fAdicionarPermissao, true))
        PermissoesTela::Adicionar(cdsPermissoes, FUserControl, this);
}

void TfrmCadPerfil::btnRemoverPermissaoClick() {
    // Remover deletes the current row, so an empty table is ruled out before it is called.
    if (!cdsPermissoes.IsEmpty() && PermiteFuncao(FUserControl, fRemoverPermissao, true))
        PermissoesTela::Remover(cdsPermissoes, this);
}

void TfrmCadPerfil::LimparTela() {
    lbCodigo->setText(QStringLiteral("0"));
    edNomePerfil->clear();
    edDescricaoPerfil->clear();
    lbMembros->clear();
    // Clears the granted functions and shows the Membros tab first, so every new edit starts on
    // the same tab.
    cdsPermissoes.EmptyDataSet();
    PageControl2->setCurrentWidget(tsMembros);
}

void TfrmCadPerfil::CarregarTela(const TPerfil& pPerfil) {
    lbCodigo->setText(QString::number(pPerfil.PERCOD));
    edNomePerfil->setText(pPerfil.PerNome);
    edDescricaoPerfil->setText(pPerfil.PerDescricao);
    lbMembros->clear();
    for (const auto& usuario : pPerfil.Membros)
        lbMembros->addItem(new TItemObjeto<TUsuario>(usuario->USUNOME, usuario));
    PermissoesTela::Carregar(cdsPermissoes, pPerfil.Permissoes);
}

void TfrmCadPerfil::PreencherPerfil(TPerfil& pPerfil) {
    // The code comes back from the label text: 0 after LimparTela, or the loaded PERCOD after
    // CarregarTela.
    pPerfil.PERCOD = lbCodigo->text().toInt();
    pPerfil.PerNome = edNomePerfil->text();
    pPerfil.PerDescricao = edDescricaoPerfil->text();
    pPerfil.Membros = ObjetosDaLista<TUsuario>(lbMembros);
    // Ler builds new function objects from the table's rows, so the profile's list reflects any
    // additions and removals made on the tab.
    pPerfil.Permissoes = PermissoesTela::Ler(cdsPermissoes, FUserControl);
}

void TfrmCadPerfil::FormKeyDown(QKeyEvent* event) {
    // F2, F3 and F5 press Incluir, Alterar and Consultar, and Ctrl+Delete presses Excluir, which
    // has no F key of its own.
    ClicarAtalho(event,
                 {{Qt::Key_F2, btnIncluir}, {Qt::Key_F3, btnAlterar}, {Qt::Key_F5, btnConsultar}},
                 btnExcluir);
}
