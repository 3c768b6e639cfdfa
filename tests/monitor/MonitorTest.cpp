// The monitor's data module and main window on real sync and corporate databases.
#include "BranchServer.h"
#include "ClientFixture.h"
#include "Criptograph.h"
#include "Relay.h"
#include "RelayedDatabase.h"
#include "ShownErrors.h"
#include "core/Application.h"
#include "service/Service.h"
#include "uDMSync.h"
#include "uDMVEXACorp.h"
#include "uFuncoes.h"
#include "uLogin.h"
#include "uMenu.h"
#include "uSmartEdit.h"
#include "ui/DBGrid.h"
#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Records every box shown and answers Yes to questions; WhileShown runs while a box is up, as
// the operator's actions would.
struct Boxes {
    QList<TShownMessage> shown;
    std::function<void(const TShownMessage&)> WhileShown;
    Boxes() {
        SetMessageBoxRecorder([this](const TShownMessage& m) {
            shown << m;
            if (const auto f = WhileShown) // a copy: the action may clear WhileShown
                f(m);
            return (m.Flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
        });
    }
    ~Boxes() { SetMessageBoxRecorder({}); }
    QStringList Texts() const {
        QStringList t;
        for (const auto& m : shown)
            t << m.Text;
        return t;
    }
};

class MonitorTest : public HeadquartersTest {
protected:
    ~MonitorTest() override {
        delete DMSync;
        DMSync = nullptr;
        ClearTerminateRequest();
    }
    int Count(const TestDatabase& db, const QString& sql) {
        return db.Connect()->Execute(sql).Rows[0][0].ToInt();
    }
};

// Fills and confirms the login dialog as soon as it is shown.
void LoginWhenAsked(const QString& login, const QString& senha) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, login, senha] {
        if (auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            dlg->edUsuario->setText(login);
            dlg->edSenha->setText(senha);
            QTest::mouseClick(dlg->btnEntrar, Qt::LeftButton);
        }
    });
    timer->start(20);
}

} // namespace

TEST_F(MonitorTest, MissingIniAndUnreachableDatabasesAreAnnouncedAndEndTheProgram) {
    QFile::remove(dir.Path() + QStringLiteral("VEXASync.INI"));
    Boxes boxes;
    DMSync = new TDMSync;
    const QString missing =
        QStringLiteral("ARQUIVO ") + dir.Path() + QStringLiteral("VEXASync.INI não localizado!");
    const QStringList t = boxes.Texts();
    ASSERT_EQ(t.size(), 4);
    EXPECT_EQ(t[0], missing);
    EXPECT_TRUE(
        t[1].startsWith(QStringLiteral("ERRO AO CONECTAR NO BANCO DE DADOS VEXASync.FDB\r\r")));
    EXPECT_EQ(t[2], missing);
    EXPECT_TRUE(
        t[3].startsWith(QStringLiteral("ERRO AO CONECTAR NO BANCO DE DADOS VUDODAV.FDB\r\r")));
    EXPECT_EQ(boxes.shown[1].Caption, QStringLiteral("ERRO"));
    EXPECT_EQ(boxes.shown[1].Flags, MB_ICONERROR);
    EXPECT_TRUE(TerminateRequested());
}

// A sync database server that accepts the start-up's connection and then stalls: the start-up
// ends at the connect bound of 10 s with the box that names the database, and the corporate
// database is still connected.
TEST_F(MonitorTest, AStartUpConnectThatStallsEndsAtTheConnectBound) {
    TestRelay relay(FirebirdPort(sync.Server()));
    dir.WriteFile("VEXASync.INI", (SectionThrough("VEXASync", sync, relay.Port()) +
                                   Section("VEXACorp", corp) + "[ServicoMatriz]\r\nHabilitarLog=1\r\n")
                                      .toUtf8());
    relay.StallNextAfterFirstReply();
    Boxes boxes;
    QElapsedTimer t;
    t.start();
    DMSync = new TDMSync;
    EXPECT_LT(t.elapsed(), 13000);
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_EQ(boxes.Texts()[0], QStringLiteral("ERRO AO CONECTAR NO BANCO DE DADOS "
                                               "VEXASync.FDB\r\ro servidor não respondeu em 10 s"));
    EXPECT_TRUE(DMSync->SQLConexaoCorp.Connected());
}

namespace {
// Notes the text of every real message box and answers it with its first button, as an
// operator would; a box still waiting after 10 s fails the test through its absence.
struct RealBoxes {
    QStringList texts;
    QTimer timer;
    RealBoxes() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->buttons().first()->click();
            }
        });
        timer.start(20);
    }
};
} // namespace

// The start-up with no INI file and no database: each box is shown on screen and waits for
// the operator, in the order of the start-up, and then the program ends without its window.
TEST_F(MonitorTest, StartUpShowsEveryBoxInOrderThenEnds) {
    QFile::remove(dir.Path() + QStringLiteral("VEXASync.INI"));
    RealBoxes boxes;
    DMSync = new TDMSync;
    CriarModulos();
    TfMenu w;
    const QString missing =
        QStringLiteral("ARQUIVO ") + dir.Path() + QStringLiteral("VEXASync.INI não localizado!");
    const QStringList& t = boxes.texts;
    ASSERT_GE(t.size(), 4) << t.join('|').toStdString();
    EXPECT_EQ(t[0], missing);
    EXPECT_TRUE(t[1].startsWith(QStringLiteral("ERRO AO CONECTAR NO BANCO DE DADOS VEXASync.FDB")));
    EXPECT_EQ(t[2], missing);
    EXPECT_TRUE(t[3].startsWith(QStringLiteral("ERRO AO CONECTAR NO BANCO DE DADOS VUDODAV.FDB")));
    EXPECT_TRUE(TerminateRequested());
    EXPECT_EQ(ShowAndRun(w), 0);
    EXPECT_FALSE(w.isVisible());
}

TEST(MonitorMensagens, AtMostOneKilobyteOfAMessage) {
    const QString a1023(1023, u'x');
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray(3000, 'x'), QString(1024, u'x')},
        {QByteArray(1024, 'x'), QString(1024, u'x')},
        {QByteArray("curta"), QStringLiteral("curta")},
        // A two-byte character at bytes 1024 and 1025 is left out whole.
        {(a1023 + QStringLiteral("ãfim")).toUtf8(), a1023},
        {(QString(1022, u'x') + QStringLiteral("ãfim")).toUtf8(),
         QString(1022, u'x') + QStringLiteral("ã")},
    };
    for (const auto& [mensagem, esperado] : cases)
        EXPECT_EQ(TDMSync::PrimeiroKilobyte(mensagem), esperado);
}

TEST_F(MonitorTest, BlockedEntriesErrorsAndPendingCount) {
    QString longo(300, QLatin1Char('x'));
    sync.RunScript(
        QStringLiteral("insert into ENVIO values (1, 7, 'CLIENTE', '1', 'S', 'N', null, null);\n"
                       "insert into ENVIO values (2, 7, 'CLIENTE', '2', 'N', 'N', null, null);\n"
                       "insert into ENVIO values (3, 8, 'CLIENTE', '1', 'S', 'N', null, null);\n"
                       "insert into ENVIO values (4, 8, 'CLIENTE', '3', 'N', 'S', null, null);\n"
                       "insert into LOGERROS values (1, current_date, current_time, '%1', 1);\n"
                       "insert into LOGERROS values (2, current_date, current_time, 'b', 1);\n"
                       "insert into LOGERROS values (3, current_date, current_time, 'c', 1);\n"
                       "insert into LOGERROS values (4, current_date, current_time, 'd', 1);\n"
                       "insert into LOGERROS values (5, current_date, current_time, 'e', 1);\n"
                       "insert into LOGERROS values (6, current_date, current_time, 'f', 3);\n")
            .arg(longo));
    {
        auto c = sync.Connect();
        for (int i = 1; i <= 25; ++i)
            c->Execute(QStringLiteral(
                           "insert into CONEXAOERROS values (?, 7, ?, '2026-12-01', '10:11:12')"),
                       TParams{{QString(), i},
                               {QString(), QStringLiteral("ERRO: falha %1 não").arg(i).toUtf8()}});
    }
    Boxes boxes;
    DMSync = new TDMSync;
    EXPECT_TRUE(boxes.shown.isEmpty());

    TClientDataSet& envio = DMSync->cdsENVIO;
    envio.ParamByName(QStringLiteral("FILCOD")).Value = 7;
    envio.Open();
    ASSERT_EQ(envio.RecordCount(), 1);
    TClientDataSet& log = DMSync->cdsLOGERRO;
    EXPECT_EQ(log.RecordCount(), 5);
    log.First();
    EXPECT_EQ(log.FieldByName(QStringLiteral("wMSG")).AsString(), longo.left(250));

    TClientDataSet& conexao = DMSync->cdsCONEXAOERROS;
    conexao.ParamByName(QStringLiteral("FILCOD")).Value = 7;
    conexao.Open();
    EXPECT_EQ(conexao.RecordCount(), 10);
    EXPECT_EQ(conexao.FieldByName(QStringLiteral("CONERRO_ID")).AsInteger(), 25);
    EXPECT_EQ(conexao.FieldByName(QStringLiteral("CONERRO_DATA")).DisplayText(),
              QStringLiteral("01/12/2026"));
    EXPECT_EQ(conexao.FieldByName(QStringLiteral("CONERRO_HORA")).DisplayText(),
              QStringLiteral("10:11"));

    // Pending: every branch, blocked or not, ENVOK 'N' or null.
    sync.RunScript(
        QStringLiteral("insert into ENVIO values (5, 9, 'CLIENTE', '4', 'N', 'N', null, null);"));
    DMSync->sqlPendentes.Close();
    DMSync->sqlPendentes.Open();
    EXPECT_EQ(DMSync->sqlPendentes.FieldByName(QStringLiteral("PEND")).AsInteger(), 4);
}

namespace {
// Sync and corporate data for the window: user-control tables with an operator, two branches.
void PrepararMonitor(const TestDatabase& sync, const TestDatabase& corp) {
    {
        Boxes yes; // the table creation asks first
        TDMSync dm;
        dm.UserControl.ExisteTabelas();
    }
    sync.RunScript(QStringLiteral(
        "update UCUSUARIO set USUDEVETROCARSENHA = 'N';\n"
        "insert into ENVIO values (1, 7, 'CLIENTE', '10', 'S', 'N', null, null);\n"
        "insert into ENVIO values (2, 7, 'PRODUTO', '20', 'S', 'N', null, null);\n"
        "insert into ENVIO values (3, 8, 'CLIENTE', '30', 'S', 'N', null, null);\n"
        "insert into LOGERROS values (1, current_date, current_time, 'falhou', 1);\n"));
    corp.RunScript(QStringLiteral("insert into CADFILIAL (A1_ID, A1_COD, A1_RAZAO, A1_ERROS, "
                                  "A1_SYNC_HABILITADO) values (7, 7, 'FILIAL SETE', 2, 'S');\n"
                                  "insert into CADFILIAL (A1_ID, A1_COD, A1_RAZAO, A1_ERROS, "
                                  "A1_SYNC_HABILITADO) values (8, 8, 'FILIAL OITO', 4, 'S');\n"));
}
} // namespace

TEST_F(MonitorTest, MainWindowFollowsTheChosenBranch) {
    PrepararMonitor(sync, corp);
    Boxes boxes;
    DMSync = new TDMSync;
    CriarModulos();
    LoginWhenAsked(QStringLiteral("ADM"), QStringLiteral("739508"));
    TfMenu w;
    ASSERT_FALSE(TerminateRequested()) << boxes.Texts().join('|').toStdString();
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("VEXA Sync - 20/09/2023"));
    EXPECT_EQ(w.StatusUsuario->text(), QStringLiteral("Usuário: ADMINSTRADOR DO SISTEMA"));
    EXPECT_EQ(w.StatusPendentes->text(), QStringLiteral("Pendentes: 3"));
    // The edit keeps its own list columns; the quick search keeps its key column hidden.
    EXPECT_NE(&w.edtFilial->Columns(), &DMSync->BrBusca.ColunasGrid());
    ASSERT_EQ(DMSync->BrBusca.ColunasGrid().Count(), 4);
    EXPECT_EQ(DMSync->BrBusca.ColunasGrid()[3].FieldName, QStringLiteral("A1_ID"));
    EXPECT_FALSE(DMSync->BrBusca.ColunasGrid()[3].Visible);

    // Testing the connection or sending without a branch, or sending on a branch without
    // blocked entries, calls nothing and says what to do.
    corp.RunScript(QStringLiteral("insert into CADFILIAL (A1_ID, A1_COD, A1_RAZAO, A1_ERROS, "
                                  "A1_SYNC_HABILITADO) values (9, 9, 'FILIAL NOVE', 0, 'S');"));
    const struct {
        int filial;
        QAction* acao;
        QString texto;
        int icone;
    } avisos[] = {
        {-1, w.acConnect, QStringLiteral("Escolha uma filial para testar!"), MB_ICONEXCLAMATION},
        {-1, w.acEnviar, QStringLiteral("Escolha uma filial para enviar!"), MB_ICONEXCLAMATION},
        {9, w.acEnviar, QStringLiteral("A filial 9 não tem entradas bloqueadas."),
         MB_ICONINFORMATION},
    };
    for (const auto& aviso : avisos) {
        SCOPED_TRACE(aviso.texto.toStdString());
        w.edtFilial->SetKeyValue(aviso.filial);
        boxes.shown.clear();
        aviso.acao->trigger();
        ASSERT_EQ(boxes.shown.size(), 1) << boxes.Texts().join('|').toStdString();
        EXPECT_EQ(boxes.shown[0].Text, aviso.texto);
        EXPECT_EQ(boxes.shown[0].Caption, QStringLiteral("ATENÇÃO"));
        EXPECT_EQ(boxes.shown[0].Flags, aviso.icone);
    }

    w.edtFilial->SetKeyValue(7);
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 2);
    EXPECT_FALSE(w.sbAtivaDesativa->isVisibleTo(&w)); // A1_ERROS 2
    w.edtFilial->SetKeyValue(8);
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);
    EXPECT_EQ(DMSync->cdsENVIO.FieldByName(QStringLiteral("ENVVLCHAVE")).AsString(),
              QStringLiteral("30"));
    EXPECT_TRUE(w.sbAtivaDesativa->isVisibleTo(&w)); // A1_ERROS 4
    w.edtFilial->SetKeyValue(-1); // cleared: the empty lists of branch -1, no register row
    EXPECT_TRUE(DMSync->cdsENVIO.Active());
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 0);
    EXPECT_FALSE(w.sbAtivaDesativa->isVisibleTo(&w));
    w.edtFilial->SetKeyValue(8);

    QTest::mouseClick(w.sbAtivaDesativa, Qt::LeftButton);
    EXPECT_EQ(Count(corp, "select A1_ERROS from CADFILIAL where A1_ID = 8"), 0);
    EXPECT_TRUE(w.sbAtivaDesativa->isVisibleTo(&w)); // until the next reload
    w.acAtualizar->trigger();
    EXPECT_FALSE(w.sbAtivaDesativa->isVisibleTo(&w));

    // Search: after a click on the "Tabela" title, typing moves to the first match in any case.
    w.edtFilial->SetKeyValue(7);
    w.DBGrid1TitleClick(0);
    EXPECT_EQ(w.CampoFind, QStringLiteral("ENVTABELA"));
    QTest::keyClicks(w.EdPalavra01, QStringLiteral("prod"));
    EXPECT_EQ(DMSync->cdsENVIO.FieldByName(QStringLiteral("ENVTABELA")).AsString(),
              QStringLiteral("PRODUTO"));
    QTest::keyClick(w.EdPalavra01, Qt::Key_Delete);
    EXPECT_TRUE(w.EdPalavra01->text().isEmpty());
}

// Alt and the underlined letter run each tool bar action, wherever the focus is; the error
// grid's hint is the cell's text; a connection message shows its first kilobyte.
TEST_F(MonitorTest, AcceleratorsHintsAndConnectionMessage) {
    PrepararMonitor(sync, corp);
    sync.Connect()->Execute(
        QStringLiteral("insert into CONEXAOERROS values (1, 7, ?, '2026-12-01', '10:11:12')"),
        TParams{{QString(), QByteArray(3000, 'y')}});
    Boxes boxes;
    DMSync = new TDMSync;
    CriarModulos();
    LoginWhenAsked(QStringLiteral("ADM"), QStringLiteral("739508"));
    TfMenu w;
    ASSERT_FALSE(TerminateRequested()) << boxes.Texts().join('|').toStdString();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.edtFilial->SetKeyValue(7);

    // The user maintenance window that "Usuários" opens is closed as soon as it shows.
    QTimer fechar;
    QObject::connect(&fechar, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    fechar.start(20);
    const std::pair<Qt::Key, QAction*> teclas[] = {
        {Qt::Key_U, w.acCadUsu},    {Qt::Key_E, w.acEnviar}, {Qt::Key_T, w.acConnect},
        {Qt::Key_A, w.acAtualizar}, {Qt::Key_F, w.acFechar},
    };
    for (const auto& [tecla, acao] : teclas) {
        SCOPED_TRACE(acao->text().toStdString());
        // A window or box that an action opened has given the activation back.
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        w.EdPalavra01->setFocus();
        int vezes = 0;
        auto ligacao = QObject::connect(acao, &QAction::triggered, [&] { ++vezes; });
        QTest::keyClick(w.EdPalavra01, tecla, Qt::AltModifier);
        QObject::disconnect(ligacao);
        EXPECT_EQ(vezes, 1);
    }
    EXPECT_TRUE(w.EdPalavra01->text().isEmpty());
    EXPECT_FALSE(w.isVisible()); // "Fechar"

    // Hints of the error grid: the text of the cell under the mouse.
    w.show();
    DMSync->cdsENVIO.First();
    TDBGrid* grade = w.DBGrid2;
    w.PageControl->setCurrentIndex(0);
    QApplication::processEvents();
    ASSERT_GT(grade->Model().rowCount(), 0);
    for (int coluna = 0; coluna < 3; ++coluna) {
        const QModelIndex celula = grade->Model().index(0, coluna);
        const QPoint ponto = grade->visualRect(celula).center();
        QHelpEvent ajuda(QEvent::ToolTip, ponto, grade->viewport()->mapToGlobal(ponto));
        QApplication::sendEvent(grade->viewport(), &ajuda);
        EXPECT_EQ(QToolTip::text(), celula.data().toString()) << coluna;
    }
    EXPECT_EQ(QToolTip::text(), QStringLiteral("falhou"));

    // The connection message: its first kilobyte.
    EXPECT_EQ(w.DBMemo1->toPlainText(), QString(1024, u'y'));
}

TEST_F(MonitorTest, CancelledLoginEndsTheProgram) {
    PrepararMonitor(sync, corp);
    Boxes boxes;
    DMSync = new TDMSync;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            QTest::mouseClick(dlg->btnCancelar, Qt::LeftButton);
        }
    });
    timer->start(20);
    TfMenu w;
    EXPECT_TRUE(TerminateRequested());
    EXPECT_EQ(w.StatusPendentes->text(), QStringLiteral("Pendentes: 0"));
}

// The monitor's databases with branch 7 served by a real branch server, and its window open on
// branch 7.
class MonitorBranchTest : public MonitorTest {
protected:
    MonitorBranchTest() {
        PrepararMonitor(sync, corp);
        const QString senha = TCriptograph::Encrypt(QStringLiteral("segredo"), 4802);
        branch.Connect()->Execute(
            QStringLiteral(
                "insert into CADUSU (USUCOD, USUOPID, USUSENHA) values (1, 'MATRIZ', ?)"),
            TParams{{QString(), senha}});
        server = std::make_unique<BranchServerProcess>(branch);
        corp.Connect()->Execute(
            QStringLiteral("update CADFILIAL set A1_LINKURL = '127.0.0.1', A1_LINKPORT = ?, "
                           "A1_LINKUSER = 'MATRIZ', A1_LINKPASS = ? where A1_ID = 7"),
            TParams{{QString(), server->Port()}, {QString(), senha}});
        corp.RunScript(QStringLiteral("insert into CLIENTE (CLICOD, CLINOME) values (10, 'Dez');"));
        sync.RunScript(QStringLiteral(
            "insert into DICIONARIO values ('CLIENTE', 'CLICOD', 'GEN_CLIENTE', 1, 'S', 'N');"));

        recorder.emplace(); // after the preparation, which records its own boxes
        DMSync = new TDMSync;
        CriarModulos();
        LoginWhenAsked(QStringLiteral("ADM"), QStringLiteral("739508"));
        w = std::make_unique<TfMenu>();
        w->show();
        w->edtFilial->SetKeyValue(7);
    }
    ~MonitorBranchTest() override { w.reset(); }

    TestDatabase branch{{QStringLiteral("branch.sql")}};
    std::unique_ptr<BranchServerProcess> server;
    std::optional<Boxes> recorder;
    std::unique_ptr<TfMenu> w;
};

TEST_F(MonitorBranchTest, TestAndResendThroughARealBranchServer) {
    TfMenu& w = *this->w;
    Boxes& boxes = *recorder;

    w.acConnect->trigger();
    EXPECT_EQ(boxes.shown.last().Text, QStringLiteral("TESTE DE CONEXÃO OK!"));
    EXPECT_EQ(boxes.shown.last().Flags, MB_ICONINFORMATION);

    // The oldest blocked entry goes, whichever row is selected.
    DMSync->cdsENVIO.Last();
    const int before = boxes.shown.size();
    w.acEnviar->trigger();
    EXPECT_EQ(boxes.shown.size(), before) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(w.acEnviar->isEnabled());
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);
    EXPECT_EQ(DMSync->cdsENVIO.FieldByName(QStringLiteral("ENVCOD")).AsInteger(), 2);
    EXPECT_EQ(branch.Connect()
                  ->Execute(QStringLiteral("select max(CLINOME) from CLIENTE"))
                  .Rows[0][0]
                  .ToString(),
              QStringLiteral("Dez"));

    // The next one fails at the branch (its row does not exist): shown, entry kept.
    w.acEnviar->trigger();
    EXPECT_TRUE(boxes.shown.last().Text.startsWith(QStringLiteral("ERRO: \r")))
        << boxes.shown.last().Text.toStdString();
    EXPECT_EQ(boxes.shown.last().Caption, QStringLiteral("ERRO"));
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);

    // An entry whose row is gone at the headquarters leaves the queue with a notice; the next
    // Enviar sends the entry behind it.
    sync.RunScript(QStringLiteral(
        "delete from ENVIO where ENVCOD = 2;\n"
        "insert into ENVIO values (4, 7, 'CLIENTE', '40', 'S', 'N', null, null);\n"
        "insert into ENVIO values (5, 7, 'CLIENTE', '10', 'S', 'N', null, null);\n"
        "insert into LOGERROS values (2, current_date, current_time, 'falhou', 4);\n"));
    w.acEnviar->trigger();
    EXPECT_EQ(boxes.shown.last().Caption, QStringLiteral("ATENÇÃO"));
    EXPECT_EQ(boxes.shown.last().Flags, MB_ICONINFORMATION);
    EXPECT_TRUE(boxes.shown.last().Text.contains(QStringLiteral("não existe mais na matriz")))
        << boxes.shown.last().Text.toStdString();
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);
    EXPECT_EQ(DMSync->cdsENVIO.FieldByName(QStringLiteral("ENVCOD")).AsInteger(), 5);
    const int shown = boxes.shown.size();
    w.acEnviar->trigger();
    EXPECT_EQ(boxes.shown.size(), shown) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 0);

    // A branch server that is not there, and one that accepts and never answers the login: the
    // test's error box reads in Portuguese, and the window is itself again afterwards.
    QTcpServer mudo; // the kernel accepts its connections; nobody answers them
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost, 0));
    const int fechada = BranchServerProcess::FreePort();
    const std::pair<int, QString> falhas[] = {
        {fechada,
         QStringLiteral("Erro ao conectar na filial: Não foi possível conectar ao servidor "
                        "em 127.0.0.1:%1: conexão recusada")
             .arg(fechada)},
        {int(mudo.serverPort()),
         QStringLiteral("Erro ao conectar na filial: Não foi possível conectar ao servidor em "
                        "127.0.0.1:%1: o servidor não respondeu ao login em 10 s")
             .arg(mudo.serverPort())},
    };
    for (const auto& [porta, texto] : falhas) {
        corp.Connect()->Execute(
            QStringLiteral("update CADFILIAL set A1_LINKPORT = ? where A1_ID = 7"),
            TParams{{QString(), porta}});
        w.acConnect->trigger();
        EXPECT_TRUE(boxes.shown.last().Text.startsWith(texto))
            << boxes.shown.last().Text.toStdString();
        EXPECT_EQ(boxes.shown.last().Caption, QStringLiteral("ERRO"));
        EXPECT_TRUE(w.acConnect->isEnabled());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// Another sender serves the branch (it holds the branch's lease): "Enviar" says so and changes
// nothing; "Testar Conexão" sends no record and works; once the lease is released, "Enviar"
// sends.
TEST_F(MonitorBranchTest, EnviarWhileAnotherSenderServesTheBranchShowsANoticeAndChangesNothing) {
    Boxes& boxes = *recorder;
    sync.RunScript(QStringLiteral("insert into CONCESSAO_FILIAL (FILCOD, CONNUMERO, CONRENOVADA) "
                                  "values (7, "
                                  "gen_id(GEN_CONCESSAO_FILIAL, 1), current_timestamp);"));
    const auto concessao = [&] {
        return sync.Connect()
            ->Execute(QStringLiteral("select list(FILCOD || ':' || CONNUMERO || ':' || "
                                     "CONRENOVADA) from CONCESSAO_FILIAL"))
            .Rows[0][0]
            .ToString();
    };
    const QString antes = concessao();
    w->acEnviar->trigger();
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.last().Text,
              QStringLiteral("A filial 7 está sendo atendida por outro envio neste momento. "
                             "Tente novamente quando ele terminar; um envio interrompido libera "
                             "a filial em no máximo 60 segundos."));
    EXPECT_EQ(boxes.shown.last().Caption, QStringLiteral("ATENÇÃO"));
    EXPECT_EQ(boxes.shown.last().Flags, MB_ICONINFORMATION);
    EXPECT_TRUE(w->acEnviar->isEnabled());
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 2);
    EXPECT_EQ(Count(sync, QStringLiteral("select count(*) from LOGERROS")), 1);
    EXPECT_EQ(Count(branch, QStringLiteral("select count(*) from CLIENTE")), 0);
    EXPECT_EQ(concessao(), antes);

    w->acConnect->trigger();
    EXPECT_EQ(boxes.shown.last().Text, QStringLiteral("TESTE DE CONEXÃO OK!"));
    EXPECT_EQ(concessao(), antes);

    sync.RunScript(QStringLiteral("delete from CONCESSAO_FILIAL;"));
    const int mostradas = boxes.shown.size();
    w->acEnviar->trigger();
    EXPECT_EQ(boxes.shown.size(), mostradas) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);
    EXPECT_EQ(Count(branch, QStringLiteral("select count(*) from CLIENTE")), 1);
    EXPECT_TRUE(concessao().isEmpty());
}

// While Enviar shows its outcome, Enviar is disabled: a click on it then runs no send inside the
// first one.
TEST_F(MonitorBranchTest, EnviarRunsNoSecondSendWhileItsOutcomeIsShown) {
    Boxes& boxes = *recorder;
    sync.RunScript(QStringLiteral("delete from ENVIO where ENVCOD = 1;")); // 2 fails at once
    bool enabled = true;
    boxes.WhileShown = [&](const TShownMessage&) {
        boxes.WhileShown = nullptr; // the operator clicks once
        enabled = w->acEnviar->isEnabled();
        w->acEnviar->trigger();
    };
    w->acEnviar->trigger();
    EXPECT_FALSE(enabled);
    ASSERT_EQ(boxes.shown.size(), 1) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(boxes.shown[0].Text.startsWith(QStringLiteral("ERRO: \r")))
        << boxes.shown[0].Text.toStdString();
    EXPECT_TRUE(w->acEnviar->isEnabled());
}

// A headquarters database down: the connection test and the resend name it (not the branch),
// and the next try works; an attachment ended between two tries is connected again at once.
TEST_F(MonitorBranchTest, HeadquartersDatabaseFaultsAreNamedAndTheNextTryWorks) {
    Boxes& boxes = *recorder;
    auto ultima = [&] { return boxes.shown.last().Text; };
    corp.ShutDown();
    w->acConnect->trigger();
    EXPECT_TRUE(ultima().startsWith(QStringLiteral("Erro no banco de dados corporativo: ")))
        << ultima().toStdString();
    corp.BringOnline();
    w->acConnect->trigger();
    EXPECT_EQ(ultima(), QStringLiteral("TESTE DE CONEXÃO OK!"));
    corp.KillAttachments();
    w->acConnect->trigger();
    EXPECT_EQ(ultima(), QStringLiteral("TESTE DE CONEXÃO OK!"));

    sync.ShutDown();
    w->acEnviar->trigger();
    EXPECT_TRUE(
        ultima().startsWith(QStringLiteral("ERRO: \rErro no banco de dados de sincronização: ")))
        << ultima().toStdString();
    sync.BringOnline();
    sync.KillAttachments();
    const int mostradas = boxes.shown.size();
    w->acEnviar->trigger();
    EXPECT_EQ(boxes.shown.size(), mostradas) << ultima().toStdString();
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);
    EXPECT_EQ(Count(branch, QStringLiteral("select count(*) from CLIENTE")), 1);

    sync.ShutDown(); // the lists name the database too
    ShownErrors erros;
    w->acAtualizar->trigger();
    ASSERT_EQ(erros.messages.size(), 1);
    EXPECT_TRUE(
        erros.messages[0].startsWith(QStringLiteral("Erro no banco de dados de sincronização: ")))
        << erros.messages[0].toStdString();
    sync.BringOnline();
}

// The branch's database down behind its running server: the connection test and the resend say
// so, the entry stays, and the next resend once the database is back delivers it.
TEST_F(MonitorBranchTest, BranchDatabaseDownIsNamedAndTheNextResendWorks) {
    Boxes& boxes = *recorder;
    auto ultima = [&] { return boxes.shown.last().Text; };
    {
        const auto online = qScopeGuard([&] { branch.BringOnline(); });
        branch.ShutDown();
        const QString falha = QStringLiteral("Erro no banco de dados da filial: database ");
        w->acConnect->trigger();
        EXPECT_TRUE(ultima().contains(falha)) << ultima().toStdString();
        w->acEnviar->trigger();
        EXPECT_TRUE(ultima().startsWith(QStringLiteral("ERRO: \r")) && ultima().contains(falha))
            << ultima().toStdString();
        EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 2);
    }
    const int mostradas = boxes.shown.size();
    w->acEnviar->trigger();
    EXPECT_EQ(boxes.shown.size(), mostradas) << ultima().toStdString();
    EXPECT_EQ(DMSync->cdsENVIO.RecordCount(), 1);
    EXPECT_EQ(Count(branch, QStringLiteral("select count(*) from CLIENTE")), 1);
}
