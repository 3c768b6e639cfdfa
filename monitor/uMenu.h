#pragma once
// The monitor's main window: after a login the operator picks a branch and sees its blocked
// queue entries with their error rows and its last connection errors; actions reload, test
// the connection, resend the oldest blocked entry, maintain users and close; "Ativar"
// re-admits a branch left out after repeated connection failures. A remote call runs on a
// thread of its own (only the sync and corporate modules it needs, never DMSync, which the
// window shows): the window keeps painting and the status bar tells the branch and how long the
// call has waited.
#include "uSmartEdit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

class TDBGrid;
class TDataSource;

class TfMenu : public QWidget {
    Q_OBJECT
public:
    explicit TfMenu(QWidget* parent = nullptr); // runs the login; never throws
    ~TfMenu() override;

    QToolBar* ToolBar;
    QAction* acCadUsu;
    QAction* acEnviar;
    QAction* acConnect;
    QAction* acAtualizar;
    QAction* acFechar;
    QToolButton* sbAtivaDesativa;
    TSmartEdit* edtFilial;
    QTabWidget* PageControl;
    TDBGrid* DBGrid1;
    QLineEdit* EdPalavra01;
    TDBGrid* DBGrid2;
    TDBGrid* DBGrid3;
    QPlainTextEdit* DBMemo1;
    QLabel* StatusUsuario;   // panel 0
    QLabel* StatusPendentes; // panel 1
    QLabel* StatusPasso;     // a running call's progress, empty otherwise

    QString CampoFind;
    int FilialEscolhida() const; // key of edtFilial, -1 when none

    void Seltodos(int CodFilial);
    void SelecionarFilial(int CodFilial); // Seltodos, its failures not yet named

    void FormCreate();
    void FormActivate();
    void edtFilialAfterSetKeyValue(const Variant& Value);
    void acAtualizarExecute();
    void acCadUsuExecute();
    void acConnectExecute();
    void acEnviarExecute();
    void acFecharExecute();
    void DBGrid1TitleClick(int column);
    void EdPalavra01KeyUp(int Key);
    void sbAtivaDesativaClick();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void AtualizarPendentes();
    void MostrarMensagemConexao();

    std::unique_ptr<TDataSource> dsCONEXAOERROS;
};

extern TfMenu* fMenu;
