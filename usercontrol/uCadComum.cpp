/*
 * Implements what the user and profile maintenance forms share: copying a query into the list
 * grid, removing list-box items, wiring buttons, list-page shortcuts and the in-memory table of
 * granted functions. The TfrmCadastro constructor builds cdsPermissoes through
 * PermissoesTela::Criar, so the field names written by AcrescentarLinha, read by Ler and shown by
 * CriarGradePermissoes must match the ones declared there. CarregarGrade runs its query on the
 * component's shared dataset and keeps only a copy of the rows in cdsGrid. PreviewKeyPress passes
 * every key to the form's FormKeyDown before it handles Enter and Esc itself.
 */
#include "uCadComum.h"
#include "uBuscaFuncao.h"
#include "uUserControl.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const QString kAtencao = QStringLiteral("ATENÇÃO");

// Writes one function as a new row and posts it; the field names are the ones Criar declares, with
// ModCod and ModNome in mixed case.
void AcrescentarLinha(TClientDataSet& cds, const TFuncao& funcao) {
    cds.Append();
    cds.FieldByName(QStringLiteral("FUNCOD")).SetAsInteger(funcao.FunCod);
    cds.FieldByName(QStringLiteral("FUNNOME")).SetAsString(funcao.FunNome);
    cds.FieldByName(QStringLiteral("ModCod")).SetAsInteger(funcao.ModCod);
    cds.FieldByName(QStringLiteral("ModNome")).SetAsString(funcao.ModNome);
    cds.Post();
}
} // namespace

// Closes first so the dataset opens anew on sql even when an earlier query left it open, then
// copies the rows out and closes it again, leaving the shared dataset closed for its next user.
TDataPacket CopiarConsulta(TClientDataSet& cds, const QString& sql) {
    cds.Close();
    cds.CommandText = sql;
    cds.Open();
    TDataPacket dados = cds.Data();
    cds.Close();
    return dados;
}

void AvisarItemRepetido(const QString& Aviso, QWidget* parent) {
    MessageBox(Aviso, kAtencao, MB_OK | MB_ICONINFORMATION, parent);
}

void RemoverItem(QListWidget* lista, const QString& Pergunta, QWidget* parent) {
    // With no selection currentRow is -1 and item(-1) gives no item, so the caller must make sure
    // a row is selected; btnRemoverClick in the profile form checks this before calling.
    const int linha = lista->currentRow();
    if (MessageBox(Pergunta + lista->item(linha)->text(), kAtencao,
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, parent) == IDYES)
        delete lista->takeItem(linha);
}

// The permissions table exists before any form builds its grid over it; an error is shown here
// instead of being thrown, so the form is still constructed.
TfrmCadastro::TfrmCadastro(TUserControl* pUC) : FUserControl(pUC) {
    try {
        PermissoesTela::Criar(cdsPermissoes);
    } catch (...) {
        ShowCurrentException();
    }
}

bool TfrmCadastro::TemLinhaAtual() const {
    return cdsGrid.Active() && !cdsGrid.IsEmpty();
}

void TfrmCadastro::MostrarLista() {
    PageControl1->setCurrentWidget(tsGeral);
}

void TfrmCadastro::CarregarGrade(const QString& sql) {
    // Bookmarks do not survive a new copy of the rows; the row number stands for the position.
    const int posicao = TemLinhaAtual() ? cdsGrid.RecNo() : 0;
    cdsGrid.SetData(CopiarConsulta(*FUserControl->ClientDataSet, sql));
    if (posicao > 0 && posicao <= cdsGrid.RecordCount())
        cdsGrid.SetRecNo(posicao);
}

void TfrmCadastro::Ligar(QPushButton* botao, std::function<void()> handler) {
    // TButtonBusy lives only for the handler's run, and its destructor runs whether the handler
    // returns or throws.
    connect(botao, &QPushButton::clicked, this, guarded([botao, handler = std::move(handler)] {
                TButtonBusy busy(botao);
                handler();
            }));
}

void TfrmCadastro::ClicarAtalho(QKeyEvent* event,
                                std::initializer_list<std::pair<int, QPushButton*>> atalhos,
                                QPushButton* excluir) {
    // Shortcuts act only on the list page, so F keys and Ctrl+Delete do nothing here while a
    // record is being edited.
    if (PageControl1->currentWidget() != tsGeral)
        return;
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        excluir->click();
        return;
    }
    // The first pair whose key matches is clicked, and the search stops there.
    for (const auto& [tecla, botao] : atalhos)
        if (event->key() == tecla) {
            botao->click();
            return;
        }
}

bool TfrmCadastro::PreviewKeyPress(QWidget* control, QKeyEvent* event) {
    // Every key reaches FormKeyDown first, Enter and Esc included; returning true swallows the
    // key, so the focused control never sees it.
    FormKeyDown(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        FocusNextControl(control);
        return true;
    case Qt::Key_Escape:
        // On the edit page Esc goes through btnCancelar so the form's cancel handler runs, instead
        // of the whole window closing.
        if (PageControl1->currentWidget() == tsDetalhe)
            btnCancelar->click();
        else
            reject();
        return true;
    default:
        return false;
    }
}

QPushButton* TfrmCadastro::Botao(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    // A button that is not auto-default does not become the dialog's default button when it has
    // focus, so Enter does not press it.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* TfrmCadastro::Edit(QWidget* parent, TEditCharCase charCase, int maximo) {
    auto* e = new QLineEdit(parent);
    SetEditCharCase(e, charCase);
    e->setMaxLength(maximo);
    return e;
}

QWidget* TfrmCadastro::PainelLista(QWidget* tab, QWidget* lista, QPushButton* adicionar,
                                   QPushButton* remover) {
    auto* painel = new QWidget(tab);
    // The controls are reparented to the panel here, so callers may create them with no parent.
    lista->setParent(painel);
    adicionar->setParent(painel);
    remover->setParent(painel);
    auto* layout = new QVBoxLayout(painel);
    layout->addWidget(lista, 1);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(adicionar);
    botoes->addWidget(remover);
    botoes->addStretch(1);
    layout->addLayout(botoes);
    // The tab gets a layout holding only the panel.
    auto* pagina = new QVBoxLayout(tab);
    pagina->setContentsMargins(0, 0, 0, 0); // the panel keeps its own margins
    pagina->addWidget(painel);
    return painel;
}

TDBGrid* TfrmCadastro::CriarGradePermissoes() {
    // The grid is created with no parent; PainelLista gives it one.
    auto* grade = new TDBGrid;
    grade->SetDataSet(&cdsPermissoes);
    TDBGridColumns funcoes;
    funcoes.Add(QStringLiteral("FUNCOD"), QStringLiteral("Código"), 52);
    funcoes.Add(QStringLiteral("FUNNOME"), QStringLiteral("Função"), 246);
    funcoes.Add(QStringLiteral("ModNome"), QStringLiteral("Modulo"), 135);
    grade->SetColumns(funcoes);
    return grade;
}

bool PermiteFuncao(TUserControl* uc, int Codigo, bool ComAviso) {
    if (uc->Permite(Codigo, true))
        return true;
    // The component shows its own refusal through Permite; ComAviso adds a second, generic message
    // on top of it.
    if (ComAviso)
        MessageBox(QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"), kAtencao,
                   MB_OK | MB_ICONEXCLAMATION);
    return false;
}

namespace PermissoesTela {

void Criar(TClientDataSet& cds) {
    cds.AddField(QStringLiteral("FUNCOD"), TFieldType::ftInteger);
    cds.AddField(QStringLiteral("FUNNOME"), TFieldType::ftString, 50);
    cds.AddField(QStringLiteral("ModCod"), TFieldType::ftInteger);
    cds.AddField(QStringLiteral("ModNome"), TFieldType::ftString, 50);
    cds.CreateDataSet();
}

void Carregar(TClientDataSet& cds, const QList<std::shared_ptr<TFuncao>>& funcoes) {
    // The table is emptied first, so loading a record replaces the rows instead of adding to them.
    cds.EmptyDataSet();
    for (const auto& funcao : funcoes)
        AcrescentarLinha(cds, *funcao);
}

QList<std::shared_ptr<TFuncao>> Ler(TClientDataSet& cds, TUserControl* uc) {
    QList<std::shared_ptr<TFuncao>> funcoes;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        auto funcao = std::make_shared<TFuncao>(uc);
        funcao->FunCod = cds.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
        funcao->FunNome = cds.FieldByName(QStringLiteral("FUNNOME")).AsString();
        funcao->ModCod = cds.FieldByName(QStringLiteral("ModCod")).AsInteger();
        funcao->ModNome = cds.FieldByName(QStringLiteral("ModNome")).AsString();
        funcoes << funcao;
    }
    return funcoes;
}

void Adicionar(TClientDataSet& cds, TUserControl* uc, QWidget* parent) {
    auto picker = TfrmBuscaFuncao::Create(uc);
    // The codes already listed go into lFunJaTem before exec, so the picker leaves them out; this
    // loop leaves the cursor at Eof.
    for (cds.First(); !cds.Eof(); cds.Next())
        picker->lFunJaTem << cds.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
    picker->exec();
    for (int codigo : picker->lFunCod) {
        TFuncao funcao(uc);
        // A code that loads to no function (FunCod 0 or below) is skipped without a message.
        funcao.carregar(codigo);
        if (funcao.FunCod <= 0)
            continue;
        // Locate also sees rows appended earlier in this loop; a repeat stops the remaining
        // additions, and rows appended before it stay.
        if (cds.Locate(QStringLiteral("FUNCOD"), Variant(funcao.FunCod))) {
            MessageBox(QStringLiteral("A função ") + funcao.FunNome +
                           QStringLiteral(" já se encontra na lista de funções permitidas!"),
                       kAtencao, MB_OK | MB_ICONINFORMATION, parent);
            return;
        }
        AcrescentarLinha(cds, funcao);
    }
}

void Remover(TClientDataSet& cds, QWidget* parent) {
    // The question names the current row's function; the caller checks that the table is not
    // empty.
    if (MessageBox(QStringLiteral("Tem certeza que deseja excluir a função ") +
                       cds.FieldByName(QStringLiteral("FUNNOME")).AsString(),
                   kAtencao, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, parent) == IDYES)
        cds.Delete();
}

} // namespace PermissoesTela
