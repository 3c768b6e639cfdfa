/*
 * Runs the monitor's main window: a tool bar of actions, a branch search edit, one tab of blocked
 * entries with their error rows and one of connection errors with the chosen message, and a status
 * bar. Choosing a branch in the edit reloads every list for it through Seltodos. The send, test
 * and activate actions run their work through RunStep, which reports in StatusPasso, and disable
 * their control while they run. The constructor asks for a login through FormCreate and asks the
 * program to end when login is refused or setup fails. Every handler runs through guarded.
 */
#include "uMenu.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "uDMSync.h"
#include "uDMVEXACorp.h"
#include "uFalhaMatriz.h"
#include "uFuncoes.h"
#include "uUsuario.h"
#include "ui/DBGrid.h"
#include "ui/DesignScale.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"
#include "ui/StepRunner.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

TfMenu* fMenu = nullptr;

namespace {
// Builds a bold caption in the parent's font.
QLabel* Negrito(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Copies a brace list into a column set that a grid can take.
TDBGridColumns Colunas(std::initializer_list<TDBGridColumn> list) {
    TDBGridColumns columns;
    for (const TDBGridColumn& c : list)
        columns.Add(c.FieldName, c.Title, c.Width, c.Visible);
    return columns;
}

// Disables an action while its handler runs and enables it again on every way out.
class TActionBusy {
public:
    explicit TActionBusy(QAction* action) : action_(action) { action_->setEnabled(false); }
    ~TActionBusy() { action_->setEnabled(true); }

private:
    QAction* action_;
};
} // namespace

// The window owns this data source, which drives the connection message memo.
TfMenu::TfMenu(QWidget* parent) : QWidget(parent), dsCONEXAOERROS(std::make_unique<TDataSource>()) {
    setWindowTitle(QStringLiteral("VEXA Sync - 20/09/2023"));
    setFont(QFont(QStringLiteral("Tahoma")));
    // Designed in pixels for Tahoma; sized to the font that stands in for it.
    const TDesignScale escala(this);
    // The design size is 600 by 572 pixels. escala converts it, like every X and Y below, to the
    // running font.
    resize(escala.Size(600, 572));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar = new QToolBar(QStringLiteral("Funções VexaSync "), this);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // acao picks an icon by its index here: 0 close, 1 home, 2 forward, 3 reload, 4 network.
    const QStyle::StandardPixmap icons[] = {QStyle::SP_DialogCloseButton, QStyle::SP_DirHomeIcon,
                                            QStyle::SP_ArrowForward, QStyle::SP_BrowserReload,
                                            QStyle::SP_DriveNetIcon};
    // Every icon at the tool bar's size: one the style has only smaller would be drawn smaller
    // than its neighbours and lift its caption above theirs.
    const QSize tamanho = ToolBar->iconSize();
    auto acao = [&](const QString& caption, int icon, void (TfMenu::*handler)()) {
        const QPixmap imagem = style()->standardIcon(icons[icon]).pixmap(tamanho);
        QAction* a = ToolBar->addAction(
            QIcon(imagem.scaled(tamanho, Qt::KeepAspectRatio, Qt::SmoothTransformation)), caption);
        // The caption's accelerator letter: Alt and the letter anywhere in the window.
        a->setShortcut(QKeySequence::mnemonic(caption));
        a->setShortcutContext(Qt::WindowShortcut);
        // The member handler runs through guarded, like the other slots.
        connect(a, &QAction::triggered, this, guarded([this, handler] { (this->*handler)(); }));
        return a;
    };
    // The order of these calls sets the order of the buttons on the tool bar.
    acCadUsu = acao(QStringLiteral("&Usuários"), 1, &TfMenu::acCadUsuExecute);
    acEnviar = acao(QStringLiteral("&Enviar"), 2, &TfMenu::acEnviarExecute);
    acConnect = acao(QStringLiteral("&Testar Conexão"), 4, &TfMenu::acConnectExecute);
    acAtualizar = acao(QStringLiteral("&Atualizar"), 3, &TfMenu::acAtualizarExecute);
    acFechar = acao(QStringLiteral("&Fechar"), 0, &TfMenu::acFecharExecute);
    layout->addWidget(ToolBar);

    auto* painel = new QWidget(this);
    painel->setFixedHeight(escala.Y(66));
    auto* linha = new QHBoxLayout(painel);
    linha->addWidget(new QLabel(QStringLiteral("FILIAL:"), painel));
    edtFilial = new TSmartEdit(painel);
    edtFilial->setFixedWidth(escala.X(445));
    linha->addWidget(edtFilial);
    sbAtivaDesativa = new QToolButton(painel);
    sbAtivaDesativa->setText(QStringLiteral("Ativar"));
    // Stays hidden until SelecionarFilial finds a branch with three or more errors.
    sbAtivaDesativa->hide();
    connect(sbAtivaDesativa, &QToolButton::clicked, this,
            guarded([this] { sbAtivaDesativaClick(); }));
    linha->addWidget(sbAtivaDesativa);
    linha->addStretch();
    layout->addWidget(painel);

    PageControl = new QTabWidget(this);
    auto* envios = new QWidget;
    auto* colEnvios = new QVBoxLayout(envios);
    DBGrid1 = new TDBGrid(envios);
    EdPalavra01 = new QLineEdit(envios);
    DBGrid2 = new TDBGrid(envios);
    DBGrid2->SetCellHints(true); // each cell's full text
    colEnvios->addWidget(DBGrid1, 1);
    colEnvios->addWidget(EdPalavra01);
    colEnvios->addWidget(Negrito(QStringLiteral("LOG DE ERROS"), envios));
    colEnvios->addWidget(DBGrid2, 1);
    PageControl->addTab(envios, QStringLiteral("Erros de Envios"));
    auto* conexao = new QWidget;
    auto* colConexao = new QVBoxLayout(conexao);
    DBGrid3 = new TDBGrid(conexao);
    DBMemo1 = new QPlainTextEdit(conexao);
    DBMemo1->setReadOnly(true);
    colConexao->addWidget(Negrito(QStringLiteral("LOG"), conexao));
    colConexao->addWidget(DBGrid3, 1);
    colConexao->addWidget(Negrito(QStringLiteral("MENSAGEM"), conexao));
    colConexao->addWidget(DBMemo1, 1);
    PageControl->addTab(conexao, QStringLiteral("Erros de Conexão"));
    layout->addWidget(PageControl, 1);

    auto* status = new QStatusBar(this);
    StatusUsuario = new QLabel(status);
    StatusUsuario->setFixedWidth(escala.X(250));
    StatusPendentes = new QLabel(QStringLiteral("Pendentes: 0"), status);
    StatusPendentes->setMinimumWidth(escala.X(50));
    status->addWidget(StatusUsuario);
    status->addWidget(StatusPendentes);
    StatusPasso = new QLabel(status);
    status->addWidget(StatusPasso, 1);
    layout->addWidget(status);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Without the data module the grids and the edit stay unbound, and FormCreate then asks the
    // program to end.
    if (DMSync) {
        edtFilial->SetLayoutEdit(TLayoutEdit::leSearch);
        edtFilial->SetCharCase(TEditCharCase::ecUpperCase);
        // The edit's own list columns come first: an edit without columns would take over the
        // quick search's grid columns, and the lines below would then rewrite them.
        edtFilial->Columns().Clear();
        edtFilial->Columns().Add(QStringLiteral("A1_COD"), QStringLiteral("Código"), 50);
        edtFilial->Columns().Add(QStringLiteral("A1_RAZAO"), QStringLiteral("Nome"), 305);
        edtFilial->Columns().Add(QStringLiteral("A1_CNPJ"), QStringLiteral("CNPJ / CPF"), 110);
        edtFilial->Columns().Add(QStringLiteral("A1_ID"));
        edtFilial->SetBuscaRapida(&DMSync->BrBusca);
        edtFilial->ClientDataSet = &DMSync->cdsBrBusca;
        edtFilial->KeyField = QStringLiteral("A1_ID");
        edtFilial->ListField = QStringLiteral("A1_RAZAO");
        edtFilial->TableName = QStringLiteral("CADFILIAL");
        edtFilial->QTDCharFind = 1;
        edtFilial->FiltroDefault = QStringLiteral("and A1_SYNC_HABILITADO = 'S'");
        edtFilial->CheckOnExit = false;
        edtFilial->SetSomenteLeitura(false);
        edtFilial->OperadorLogico = TOperadorLogico::olNenhum;
        // -1 means no branch, and FilialEscolhida treats it so.
        edtFilial->SetKeyValue(-1);
        // The hook is set after the initial -1, so that value loads nothing.
        edtFilial->OnAfterSetKeyValue = [this](const Variant& v) { edtFilialAfterSetKeyValue(v); };

        DBGrid1->SetDataSet(&DMSync->cdsENVIO);
        DBGrid1->SetColumns(
            Colunas({{QStringLiteral("ENVTABELA"), QStringLiteral("Tabela"), 173, true},
                     {QStringLiteral("ENVVLCHAVE"), QStringLiteral("Chave"), 82, true}}));
        DBGrid2->SetDataSet(&DMSync->cdsLOGERRO);
        DBGrid2->SetColumns(Colunas({{QStringLiteral("LOGDATA"), QStringLiteral("Data"), 60, true},
                                     {QStringLiteral("LOGHORA"), QStringLiteral("Hora"), 63, true},
                                     {QStringLiteral("wMSG"), QStringLiteral("MSG"), 378, true}}));
        DBGrid2->horizontalHeader()->setStretchLastSection(true); // the message takes the width
        DBGrid3->SetDataSet(&DMSync->cdsCONEXAOERROS);
        DBGrid3->SetColumns(
            Colunas({{QStringLiteral("CONERRO_DATA"), QStringLiteral("Data"), 85, true},
                     {QStringLiteral("CONERRO_HORA"), QStringLiteral("Hora"), 89, true}}));
        dsCONEXAOERROS->SetDataSet(&DMSync->cdsCONEXAOERROS);
        dsCONEXAOERROS->OnDataChange = [this] { MostrarMensagemConexao(); };
        // The memo follows both row moves and the dataset's opening and closing.
        dsCONEXAOERROS->OnStateChange = [this] { MostrarMensagemConexao(); };
    }
    connect(DBGrid1, &TDBGrid::TitleClick, this,
            guarded([this](int column) { DBGrid1TitleClick(column); }));
    // Lets eventFilter see this box's key releases.
    EdPalavra01->installEventFilter(this);

    // Placeholder that FormActivate replaces with ENVTABELA on the first activation.
    CampoFind = QStringLiteral("A1_COD");
    try {
        // A failure here is shown, and the program is asked to end.
        FormCreate();
    } catch (const std::exception& e) {
        ShowException(e);
        RequestTerminate();
    }
}

TfMenu::~TfMenu() = default;

// Returns -1 for an empty, null, "-1" or non-numeric key. A key of "12" gives 12. Callers treat
// any value of 0 or less as no branch.
int TfMenu::FilialEscolhida() const {
    const Variant& key = edtFilial->KeyValue();
    if (key.IsEmptyOrNull() || key.ToString() == QStringLiteral("-1"))
        return -1;
    bool ok = false;
    const int id = key.ToString().toInt(&ok);
    return ok ? id : -1;
}

void TfMenu::FormCreate() {
    // With no data module or a refused login, the window asks the program to end before it loads
    // anything.
    if (!DMSync || !DMSync->UserControl.ShowFormlogin()) {
        RequestTerminate();
        return;
    }
    AtualizarPendentes();
    const auto& usuario = DMSync->UserControl.UsuarioAtivo;
    // The name stays empty when no user is active.
    StatusUsuario->setText(QStringLiteral("Usuário: ") + (usuario ? usuario->USUNOME : QString()));
}

// The lists name the database that failed them, as the steps do.
void TfMenu::AtualizarPendentes() {
    NomearFalhaDaMatriz([] {
        DMSync->sqlPendentes.Close();
        DMSync->sqlPendentes.Open();
    });
    // Reads the count only after the wrapped open has succeeded.
    StatusPendentes->setText(QStringLiteral("Pendentes: ") +
                             DMSync->sqlPendentes.FieldByName(QStringLiteral("PEND")).AsString());
}

bool TfMenu::event(QEvent* e) {
    // Each activation updates CampoFind before normal handling.
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(e);
}

void TfMenu::FormActivate() {
    // Until a column title is clicked the search looks in the table column, and an activation
    // keeps the operator's choice once made.
    if (CampoFind == QStringLiteral("A1_COD"))
        CampoFind = QStringLiteral("ENVTABELA");
}

void TfMenu::Seltodos(int CodFilial) {
    // Any failure of the reload names the database that failed.
    NomearFalhaDaMatriz([&] { SelecionarFilial(CodFilial); });
}

// Loads, in order, the branch's blocked entries, its connection errors, the pending count and its
// corporate record. CriarModulos runs before DMVEXACorp is used.
void TfMenu::SelecionarFilial(int CodFilial) {
    TClientDataSet& envio = DMSync->cdsENVIO;
    envio.Close();
    envio.ParamByName(QStringLiteral("FILCOD")).Value = CodFilial;
    envio.Open();
    TClientDataSet& conexao = DMSync->cdsCONEXAOERROS;
    conexao.Close();
    conexao.ParamByName(QStringLiteral("FILCOD")).Value = CodFilial;
    conexao.Open();
    AtualizarPendentes();
    CriarModulos();
    TClientDataSet& filial = DMVEXACorp->cdsCadFilial2;
    filial.Close();
    filial.ParamByName(QStringLiteral("FILCOD")).Value = CodFilial;
    filial.Open();
    // With three or more errors recorded for the branch, the Ativar button appears.
    sbAtivaDesativa->setVisible(filial.FieldByName(QStringLiteral("A1_ERROS")).AsInteger() >= 3);
}

void TfMenu::edtFilialAfterSetKeyValue(const Variant& Value) {
    // The button is hidden first, so it shows only if the reload reaches its check.
    sbAtivaDesativa->hide();
    if (!Value.IsEmpty()) {
        bool ok = false;
        const int id = Value.ToString().toInt(&ok);
        // A key that is not a number reloads with branch -1.
        Seltodos(ok ? id : -1);
    } else {
        // Only the entry list closes; the connection error tab keeps its rows.
        DMSync->cdsENVIO.Close();
    }
}

void TfMenu::acAtualizarExecute() {
    // Refreshes only when a branch is chosen.
    if (FilialEscolhida() > 0)
        Seltodos(FilialEscolhida());
}

void TfMenu::acCadUsuExecute() {
    DMSync->UserControl.ShowCadUsuario();
}

void TfMenu::acConnectExecute() {
    TActionBusy busy(acConnect);
    if (const int filial = FilialEscolhida(); filial > 0) {
        try {
            QString eco;
            // The test's text is kept and shown in a box once RunStep returns.
            RunStep(StatusPasso, QStringLiteral("Testar Conexão"), [&](TStepProgress& progresso) {
                progresso.Report(QStringLiteral("filial %1").arg(filial));
                // The text passed here is what the test returns when it succeeds.
                eco = TestarConexao(QStringLiteral("TESTE DE CONEXÃO OK!"), filial);
            });
            MessageBox(eco, QStringLiteral("ATENÇÃO"), MB_ICONINFORMATION | MB_OK, this);
        } catch (const std::exception& e) {
            MessageBox(ExceptionMessage(e), QStringLiteral("ERRO"), MB_ICONERROR | MB_OK, this);
        }
    } else {
        MessageBox(QStringLiteral("Escolha uma filial para testar!"), QStringLiteral("ATENÇÃO"),
                   MB_ICONEXCLAMATION | MB_OK, this);
    }
}

void TfMenu::acEnviarExecute() {
    TActionBusy busy(acEnviar);
    const int filial = FilialEscolhida();
    if (filial <= 0) {
        MessageBox(QStringLiteral("Escolha uma filial para enviar!"), QStringLiteral("ATENÇÃO"),
                   MB_ICONEXCLAMATION | MB_OK, this);
        return;
    }
    try {
        TClientDataSet& envio = DMSync->cdsENVIO;
        // Checks the list as it was last loaded, not the database.
        if (!envio.Active() || envio.IsEmpty()) { // as the grid shows them
            MessageBox(QStringLiteral("A filial %1 não tem entradas bloqueadas.").arg(filial),
                       QStringLiteral("ATENÇÃO"), MB_ICONINFORMATION | MB_OK, this);
            return;
        }
        QString aviso;
        RunStep(StatusPasso, QStringLiteral("Enviar"), [&](TStepProgress& progresso) {
            progresso.Report(QStringLiteral("filial %1").arg(filial));
            // An empty notice shows no box.
            aviso = EnviarPrimeiroBloqueado(filial);
        });
        // The grid shows the branch's blocked entries as they are now.
        NomearFalhaDaMatriz([&] {
            envio.Close();
            envio.ParamByName(QStringLiteral("FILCOD")).Value = filial;
            envio.Open();
        });
        if (!aviso.isEmpty())
            MessageBox(aviso, QStringLiteral("ATENÇÃO"), MB_ICONINFORMATION | MB_OK, this);
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO: \r") + ExceptionMessage(e), QStringLiteral("ERRO"),
                   MB_ICONERROR | MB_OK, this);
    }
}

void TfMenu::acFecharExecute() {
    close();
}

void TfMenu::DBGrid1TitleClick(int column) {
    const TDBGridColumns& columns = DBGrid1->Columns();
    // A column index out of range leaves the search field as it was. The list is reloaded, and the
    // box is cleared and focused either way.
    if (column >= 0 && column < columns.Count())
        CampoFind = columns[column].FieldName;
    acAtualizarExecute();
    EdPalavra01->clear();
    EdPalavra01->setFocus();
}

bool TfMenu::eventFilter(QObject* watched, QEvent* e) {
    if (watched == EdPalavra01 && e->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // Key release is used because the box's text already holds the typed key by then. guarded
        // is called at once, so a failing search is handled like a failing slot.
        guarded([this, key] { EdPalavra01KeyUp(key); })();
    }
    // The event still reaches the box.
    return QWidget::eventFilter(watched, e);
}

void TfMenu::EdPalavra01KeyUp(int Key) {
    if (Key == Qt::Key_Delete) {
        EdPalavra01->clear();
        return;
    }
    TClientDataSet& envio = DMSync->cdsENVIO;
    // Searches the loaded entries by prefix, ignoring case: typing "pro" moves to the first row
    // whose search field starts with "PRO". A blank box or a field the list lacks does nothing.
    if (envio.Active() && !envio.IsEmpty() && !EdPalavra01->text().trimmed().isEmpty() &&
        envio.FindField(CampoFind))
        envio.Locate(CampoFind, Variant(EdPalavra01->text()), loCaseInsensitive | loPartialKey);
}

void TfMenu::sbAtivaDesativaClick() {
    TButtonBusy busy(sbAtivaDesativa);
    try {
        // The branch is read before the step starts. The button is visible only after a branch
        // load has shown it.
        const int filial = FilialEscolhida();
        RunStep(StatusPasso, QStringLiteral("Ativar"), [&](TStepProgress& progresso) {
            progresso.Report(QStringLiteral("filial %1").arg(filial));
            CriarModulos();
            DMVEXACorp->AtivarFilial(filial);
        });
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO AO TENTAR ATIVAR A FILIAL: \r\r") + ExceptionMessage(e),
                   QStringLiteral("ERRO"), MB_ICONERROR | MB_OK, this);
    }
}

void TfMenu::MostrarMensagemConexao() {
    TClientDataSet& conexao = DMSync->cdsCONEXAOERROS;
    // The memo is empty when the list is closed or has no rows. Otherwise it shows the first
    // kilobyte of the current row's message.
    DBMemo1->setPlainText(conexao.Active() && !conexao.IsEmpty()
                              ? TDMSync::PrimeiroKilobyte(
                                    conexao.FieldByName(QStringLiteral("CONERRO_MSG")).AsBytes())
                              : QString());
}
