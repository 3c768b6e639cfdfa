// The windows as an operator sees them on a real X server, in the font that stands in for
// Tahoma: every caption and every cell text of the sample data must be shown whole, measured
// with the metrics of the font each control actually uses. Each window is saved as a picture
// (the pictures in docs/ come from here).
#include "BranchServer.h"
#include "ClientFixture.h"
#include "Criptograph.h"
#include "core/Application.h"
#include "uBuscaFuncao.h"
#include "uBuscaRapidaForm.h"
#include "uCadPerfil.h"
#include "uCadUsuario.h"
#include "uDMSync.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uListSearch.h"
#include "uLogin.h"
#include "uMenu.h"
#include "uPrincipal.h"
#include "uRedefinirSenha.h"
#include "uSelecionarDados.h"
#include "uSmartEdit.h"
#include "uTrocarSenha.h"
#include "uUsuario.h"
#include "ui/DBGrid.h"
#include "ui/DesignScale.h"
#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QString Nome(const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

// A control sticking out of its parent is cut by it.
void ConferirDentroDoPai(const QWidget* w, QStringList& cortes) {
    const QWidget* pai = w->parentWidget();
    if (pai && !w->isWindow() && !pai->rect().contains(w->geometry()))
        cortes << QStringLiteral("%1 \"%2\" sai de %3")
                      .arg(Nome(w), w->property("text").toString(), Nome(pai));
}

void ConferirGrade(const TDBGrid* g, QStringList& cortes) {
    // Text margins of the style: the item views' and the header sections'.
    const int margemCelula =
        2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
    const QHeaderView* titulo = g->horizontalHeader();
    const int margemTitulo = 2 * g->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, titulo);
    const QFontMetrics celula(g->font());
    const auto& m = const_cast<TDBGrid*>(g)->Model();
    for (int c = 0; c < m.columnCount(); ++c) {
        if (g->isColumnHidden(c))
            continue;
        const int largura = g->columnWidth(c);
        const int inicio = g->columnViewportPosition(c);
        if (inicio < 0 || inicio + largura > g->viewport()->width())
            cortes << QStringLiteral("%1: a coluna %2 não cabe na grade").arg(Nome(g)).arg(c);
        if (!titulo->isHidden()) {
            QFont f = titulo->font();
            f.setBold(g->TitleBold(c));
            const QString t = m.headerData(c, Qt::Horizontal).toString();
            if (QFontMetrics(f).horizontalAdvance(t) + margemTitulo > largura)
                cortes << QStringLiteral("%1: título \"%2\" cortado").arg(Nome(g), t);
        }
        // A grid with cell hints shows a long text whole in the cell's hint.
        for (int r = 0; r < m.rowCount() && !g->CellHints(); ++r) {
            const QString t = m.data(m.index(r, c)).toString();
            if (celula.horizontalAdvance(t) + margemCelula > largura)
                cortes << QStringLiteral("%1: célula \"%2\" cortada").arg(Nome(g), t);
        }
    }
}

// Every text of the window's visible controls that is not shown whole.
QStringList Cortes(QWidget* janela) {
    QStringList cortes;
    for (QWidget* w : janela->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (auto* g = qobject_cast<TDBGrid*>(w)) {
            ConferirGrade(g, cortes);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() || l->pixmap().isNull() == false)
                continue;
            const QRect area = l->contentsRect();
            const bool cabe = l->wordWrap()
                                  ? l->heightForWidth(l->width()) <= l->height()
                                  : l->fontMetrics().horizontalAdvance(l->text()) <= area.width();
            if (!cabe)
                cortes << QStringLiteral("%1 \"%2\" cortado").arg(Nome(l), l->text());
            ConferirDentroDoPai(l, cortes);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->text().isEmpty())
                continue;
            // A push button needs its text inside its frame; other buttons (check boxes, tool
            // buttons) the size the style asks for from the text in their font.
            const auto* p = qobject_cast<QPushButton*>(b);
            const int necessario =
                p ? b->fontMetrics().horizontalAdvance(QString(b->text()).remove(u'&')) +
                        2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b) +
                        (b->icon().isNull() ? 0 : b->iconSize().width() + 4)
                  : b->sizeHint().width();
            if (necessario > b->width())
                cortes << QStringLiteral("%1 \"%2\" cortado").arg(Nome(b), b->text());
            ConferirDentroDoPai(b, cortes);
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            if (cb->sizeHint().width() > cb->width())
                cortes << QStringLiteral("%1 \"%2\" cortado").arg(Nome(cb), cb->currentText());
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) >
                    tabs->tabRect(i).width())
                    cortes << QStringLiteral("aba \"%1\" cortada").arg(tabs->tabText(i));
        }
    }
    return cortes;
}

// Shows the window, waits until the X server has drawn it and saves what the screen shows.
void Fotografar(QWidget& janela, const QString& nome) {
    janela.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));
    QTest::qWait(100);
    QApplication::processEvents();
    const QString pasta = QStringLiteral(VEXA_SCREENSHOT_DIR);
    QDir().mkpath(pasta);
    const QPixmap foto = janela.screen()->grabWindow(janela.winId());
    ASSERT_FALSE(foto.isNull());
    ASSERT_TRUE(foto.save(pasta + QStringLiteral("/") + nome + QStringLiteral(".png")));
}

// Records the boxes and answers Yes (the user-control tables are created when asked).
struct Caixas {
    QStringList textos;
    Caixas() {
        SetMessageBoxRecorder([this](const TShownMessage& m) {
            textos << m.Text;
            return (m.Flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
        });
    }
    ~Caixas() { SetMessageBoxRecorder({}); }
};

// The monitor's databases with the sample data of its windows: the user-control tables with
// their default rows and one more user and profile, and two branches.
class ScreensTest : public HeadquartersTest {
protected:
    void SetUp() override {
        {
            TDMSync dm;
            dm.UserControl.ExisteTabelas();
        }
        caixas.textos.clear(); // the creation's question and notice
        sync.RunScript(QStringLiteral(
            "update UCUSUARIO set USUDEVETROCARSENHA = 'N';\n"
            "insert into UCUSUARIO values (2, 'MARIA', 'x', 'MARIA DAS GRAÇAS FONSECA', 'N', "
            "'N');\n"
            "insert into UCPERMISSOES_USUARIO values (2, 12);\n"
            "insert into UCPERMISSOES_USUARIO values (2, 16);\n"
            "insert into UCPERFIL values (2, 'OPERADOR DO MONITOR', 'ACOMPANHA AS FILIAIS E "
            "REENVIA');\n"));
        corp.RunScript(QStringLiteral(
            "insert into CADFILIAL (A1_ID, A1_COD, A1_RAZAO, A1_CNPJ, A1_ERROS, "
            "A1_SYNC_HABILITADO) values (7, 7, 'COMERCIAL VEXA FILIAL RECIFE LTDA', "
            "'12345678000190', 4, 'S');\n"
            "insert into CADFILIAL (A1_ID, A1_COD, A1_RAZAO, A1_CNPJ, A1_ERROS, "
            "A1_SYNC_HABILITADO) values (8, 8, 'COMERCIAL VEXA FILIAL CARUARU LTDA', "
            "'12345678000271', 0, 'S');\n"));
        DMSync = new TDMSync;
        ASSERT_TRUE(caixas.textos.isEmpty()) << caixas.textos.join('|').toStdString();
        auto adm = std::make_shared<TUsuario>(&DMSync->UserControl);
        adm->Carregar(1);
        DMSync->UserControl.UsuarioAtivo = adm;
    }
    // Branch 7's blocked entries and connection errors, as the engine records them: the
    // branch's database refuses two customers by a rule of its own, so three sends block both
    // entries; then its server is stopped for three sends, and at last a port answers the
    // connection and never the login (the branch is then left out until re-admitted).
    void EnviarComFalhas() {
        TestDatabase banco{{QStringLiteral("branch.sql")}};
        const QString senha = TCriptograph::Encrypt(QStringLiteral("segredo"), 4802);
        banco.Connect()->Execute(
            QStringLiteral(
                "insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'MATRIZ', ?)"),
            TParams{{QString(), senha}});
        banco.RunScript(QStringLiteral(
            "alter table CLIENTE add constraint CK_CLIENTE_LIMITE check (CLILIMITE <= 50000);\n"
            "alter table CLIENTE_CONTATO add constraint CK_CONTATO_FONE check (CCOFONE is not "
            "null);\n"));
        auto servidor = std::make_unique<BranchServerProcess>(banco);
        sync.RunScript(QStringLiteral(
            "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');\n"
            "insert into DICIONARIO_TABELAS_FILHAS values ('CLIENTE', 'CLIENTE_CONTATO', "
            "'CLICOD', 'CCOCOD', 'GEN_CLIENTE_CONTATO');\n"));
        auto c = corp.Connect();
        c->Execute(QStringLiteral("update CADFILIAL set A1_LINKURL = '127.0.0.1', A1_LINKPORT = "
                                  "?, A1_LINKUSER = 'MATRIZ', A1_LINKPASS = ?, A1_ERROS = 0 "
                                  "where A1_ID = 7"),
                   TParams{{QString(), servidor->Port()}, {QString(), senha}});
        corp.RunScript(QStringLiteral(
            "insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) values (10482, 'MERCADINHO BOA "
            "VISTA', 75000);\n"
            "insert into CLIENTE (CLICOD, CLINOME, CLILIMITE) values (10495, 'PADARIA SÃO "
            "JORGE', 1000);\n"
            "insert into CLIENTE_CONTATO (CCOCOD, CLICOD, CCONOME) values (1, 10495, "
            "'JORGE');\n"));
        SelecionarDados();
        for (int i = 0; i < 3; ++i)
            EnviarDados();
        servidor.reset();
        for (int i = 0; i < 3; ++i)
            EnviarDados();
        QTcpServer mudo; // the kernel accepts its connections; nobody answers them
        ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost, 0));
        c->Execute(QStringLiteral("update CADFILIAL set A1_LINKPORT = ? where A1_ID = 7"),
                   TParams{{QString(), int(mudo.serverPort())}});
        EnviarDados();
    }
    // The monitor's window after the administrator's login.
    std::unique_ptr<TfMenu> AbrirMonitor() {
        CriarModulos();
        QTimer entrar;
        QObject::connect(&entrar, &QTimer::timeout, [&entrar] {
            if (auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget())) {
                entrar.stop();
                dlg->edUsuario->setText(QStringLiteral("ADM"));
                dlg->edSenha->setText(QStringLiteral("739508"));
                QTest::mouseClick(dlg->btnEntrar, Qt::LeftButton);
            }
        });
        entrar.start(20);
        auto w = std::make_unique<TfMenu>();
        if (TerminateRequested()) {
            ADD_FAILURE() << caixas.textos.join('|').toStdString();
            return nullptr;
        }
        return w;
    }

    void TearDown() override {
        delete DMSync;
        DMSync = nullptr;
        ClearTerminateRequest();
    }

    Caixas caixas;
};

// Nothing cut; the list says what is.
#define EXPECT_NOTHING_CUT(janela)                                                                 \
    do {                                                                                           \
        const QStringList cortes = Cortes(&(janela));                                              \
        EXPECT_TRUE(cortes.isEmpty()) << cortes.join('\n').toStdString();                          \
    } while (false)

// No control cut either once the window is made as small as it lets itself be (a grid then
// scrolls to its columns).
#define EXPECT_NOTHING_CUT_WHEN_SMALLEST(janela)                                                   \
    do {                                                                                           \
        const QSize antes = (janela).size();                                                       \
        (janela).resize(1, 1);                                                                     \
        QTest::qWait(100);                                                                         \
        const QStringList cortes = Cortes(&(janela)).filter(                                       \
            QRegularExpression(QStringLiteral("^(?!.*não cabe na grade)")));                       \
        EXPECT_TRUE(cortes.isEmpty()) << cortes.join('\n').toStdString();                          \
        (janela).resize(antes);                                                                    \
    } while (false)

} // namespace

TEST_F(ScreensTest, QuickSearchDialog) {
    TBuscaRapida& busca = DMSync->BrBusca;
    std::unique_ptr<TfBuscaRapidaForm> f = TfBuscaRapidaForm::Create(busca, busca.ColunasGrid());
    f->SetOuterSize(busca.FormWidth, busca.FormHeight);
    f->SetCharCase(busca.CharCase);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    QTest::keyClick(f->edCampoLista, Qt::Key_Return); // search: every enabled branch
    ASSERT_EQ(f->StatusPanel->text(), QStringLiteral("2 Registros Encontrados"));
    Fotografar(*f, QStringLiteral("busca-rapida"));
    EXPECT_NOTHING_CUT(*f);
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(*f);
    // The whole hint is above the grid.
    EXPECT_LE(f->Label1->mapTo(f.get(), QPoint(0, f->Label1->height())).y(), f->DBGrid1->y());
    f->close();
}

TEST_F(ScreensTest, MonitorMainWindow) {
    EnviarComFalhas();
    std::unique_ptr<TfMenu> w = AbrirMonitor();
    ASSERT_TRUE(w);
    w->edtFilial->SetKeyValue(7);
    ASSERT_EQ(DMSync->cdsENVIO.RecordCount(), 2);
    ASSERT_EQ(DMSync->cdsLOGERRO.RecordCount(), 3);
    Fotografar(*w, QStringLiteral("monitor-envios"));
    EXPECT_NOTHING_CUT(*w);
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(*w);
    // The message column takes the width the window gives it.
    w->resize(w->width() + 300, w->height());
    QTest::qWait(100);
    const TDBGrid* erros = w->DBGrid2;
    EXPECT_EQ(erros->columnViewportPosition(2) + erros->columnWidth(2), erros->viewport()->width());
    w->resize(w->width() - 300, w->height());
    w->PageControl->setCurrentIndex(1);
    ASSERT_EQ(DMSync->cdsCONEXAOERROS.RecordCount(), 4);
    EXPECT_TRUE(w->sbAtivaDesativa->isVisible());
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(*w);
    Fotografar(*w, QStringLiteral("monitor-conexao"));
    EXPECT_NOTHING_CUT(*w);
    // Every tool bar icon is drawn at the tool bar's size, so the captions stand in one line.
    for (const QAction* a : w->ToolBar->actions())
        EXPECT_EQ(a->icon().actualSize(w->ToolBar->iconSize()), w->ToolBar->iconSize())
            << a->text().toStdString();

    // Typing a branch's name opens the list of branches under the edit.
    w->edtFilial->Clear();
    w->edtFilial->SetFocus();
    QTest::keyClicks(w->edtFilial->Edit(), QStringLiteral("com"));
    auto* lista = dynamic_cast<TfListSearch*>(w->edtFilial->Popup());
    ASSERT_NE(lista, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(lista));
    QTest::qWait(100);
    EXPECT_EQ(lista->stBar1Panel0->text(), QStringLiteral("2 Registros"));
    EXPECT_NOTHING_CUT(*lista);
    const QRect area = w->frameGeometry().united(lista->frameGeometry());
    const QPixmap foto =
        w->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    ASSERT_TRUE(foto.save(QStringLiteral(VEXA_SCREENSHOT_DIR "/monitor-lista.png")));
    w->close();
}

// While "Testar Conexão" waits on a branch that never answers the login, the window goes on
// processing its events: the status bar tells the call, the branch and the seconds waited, and
// changes every second.
TEST_F(ScreensTest, MonitorShowsACallsProgressWhileItWaits) {
    QTcpServer mudo; // the kernel accepts its connections; nobody answers them
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost, 0));
    corp.Connect()->Execute(
        QStringLiteral("update CADFILIAL set A1_LINKURL = '127.0.0.1', A1_LINKPORT = ?, "
                       "A1_LINKUSER = 'MATRIZ' where A1_ID = 7"),
        TParams{{QString(), int(mudo.serverPort())}});
    std::unique_ptr<TfMenu> w = AbrirMonitor();
    ASSERT_TRUE(w);
    w->show();
    w->edtFilial->SetKeyValue(7);
    QStringList vistos;
    QTimer olhar;
    QObject::connect(&olhar, &QTimer::timeout, [&] {
        vistos << w->StatusPasso->text();
        if (vistos.size() == 6)
            Fotografar(*w, QStringLiteral("monitor-passo"));
    });
    olhar.start(500);
    w->acConnect->trigger();
    olhar.stop();
    ASSERT_GE(vistos.size(), 8) << "the window processed no events during the call";
    const QString inicio = QStringLiteral("Testar Conexão: filial 7; aguardando há ");
    for (const QString& visto : vistos.mid(0, 8))
        EXPECT_TRUE(visto.startsWith(inicio)) << visto.toStdString();
    // Looks a second and a half apart show other counts: the count goes on every second.
    for (int i = 0; i + 3 < 8; ++i)
        EXPECT_NE(vistos[i], vistos[i + 3]) << vistos.join('|').toStdString();
    EXPECT_TRUE(w->StatusPasso->text().isEmpty());
    ASSERT_FALSE(caixas.textos.isEmpty());
    EXPECT_TRUE(caixas.textos.last().contains(QStringLiteral("não respondeu ao login")))
        << caixas.textos.last().toStdString();
}

TEST_F(ScreensTest, UserForm) {
    TfrmCadUsuario f(&DMSync->UserControl);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTest::mouseClick(f.btnConsultar, Qt::LeftButton);
    ASSERT_EQ(f.cdsGrid.RecordCount(), 2);
    // Choosing a row by its name keeps the grid where it is: the code stays in sight.
    TDBGrid* grade = f.DBGrid1;
    QTest::mouseClick(grade->viewport(), Qt::LeftButton, {}, grade->CellPos(1, 2));
    EXPECT_EQ(grade->horizontalScrollBar()->value(), 0);
    Fotografar(f, QStringLiteral("usuarios"));
    EXPECT_NOTHING_CUT(f);
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(f);

    // The edit page of the administrator, on its "Geral" and "Permissões" tabs.
    grade->Model().SetCurrentRow(0);
    QTest::mouseClick(f.btnAlterar, Qt::LeftButton);
    ASSERT_EQ(f.PageControl1->currentWidget(), f.tsDetalhe);
    Fotografar(f, QStringLiteral("usuario-geral"));
    EXPECT_NOTHING_CUT(f);
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(f);

    // The direct permissions of the second user: codes 12 and 16 read apart.
    QTest::mouseClick(f.btnCancelar, Qt::LeftButton);
    grade->Model().SetCurrentRow(1);
    QTest::mouseClick(f.btnAlterar, Qt::LeftButton);
    f.PageControl2->setCurrentWidget(f.tsPermissoes);
    ASSERT_EQ(f.cdsPermissoes.RecordCount(), 2);
    Fotografar(f, QStringLiteral("usuario-permissoes"));
    EXPECT_NOTHING_CUT(f);
    f.close();
}

TEST_F(ScreensTest, ProfileForm) {
    TfrmCadPerfil f(&DMSync->UserControl);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTest::mouseClick(f.btnConsultar, Qt::LeftButton);
    ASSERT_EQ(f.cdsGrid.RecordCount(), 2);
    Fotografar(f, QStringLiteral("perfis"));
    EXPECT_NOTHING_CUT(f);
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(f);
    f.close();
}

TEST_F(ScreensTest, FunctionPicker) {
    std::unique_ptr<TfrmBuscaFuncao> f = TfrmBuscaFuncao::Create(&DMSync->UserControl);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    f->AplicarFiltro();
    ASSERT_GE(f->cdsEscolha.RecordCount(), 17);
    Fotografar(*f, QStringLiteral("funcoes"));
    EXPECT_NOTHING_CUT(*f);
    EXPECT_NOTHING_CUT_WHEN_SMALLEST(*f);
    // The three key hints stand apart.
    EXPECT_LT(f->Label4->geometry().right(), f->Label5->geometry().left());
    EXPECT_LT(f->Label5->geometry().right(), f->Label6->geometry().left());
    f->close();
}

// The engine's window, scaled to its font.
TEST_F(ScreensTest, EngineWindow) {
    TfPrincipal f;
    Fotografar(f, QStringLiteral("motor"));
    EXPECT_NOTHING_CUT(f);
    EXPECT_EQ(f.size(), TDesignScale(&f).Size(649, 252));
    // "Mensagem" whole above its edit box, descenders included.
    EXPECT_EQ(f.Label1->height(), f.Label1->sizeHint().height());
    EXPECT_LT(f.Label1->geometry().bottom(), f.Edit1->geometry().top());
}

// The login and password dialogs of the user control.
TEST_F(ScreensTest, LoginAndPasswordDialogs) {
    auto adm = DMSync->UserControl.UsuarioAtivo;
    {
        TfrmLogin f(adm);
        Fotografar(f, QStringLiteral("login"));
        EXPECT_NOTHING_CUT(f);
        EXPECT_NOTHING_CUT_WHEN_SMALLEST(f);
    }
    {
        TfrmTrocarSenha f(adm);
        Fotografar(f, QStringLiteral("trocar-senha"));
        EXPECT_NOTHING_CUT(f);
        EXPECT_NOTHING_CUT_WHEN_SMALLEST(f);
    }
    {
        TfrmRedefinirSenha f(adm);
        Fotografar(f, QStringLiteral("redefinir-senha"));
        EXPECT_NOTHING_CUT(f);
        EXPECT_NOTHING_CUT_WHEN_SMALLEST(f);
    }
}
