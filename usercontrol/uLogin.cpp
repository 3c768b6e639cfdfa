/*
 * Builds a fixed-size login dialog from design geometry and turns key presses into actions. Enter
 * in the password field with both fields filled clicks Entrar, Enter elsewhere moves the focus,
 * and Escape clicks Cancelar. Entrar calls Logar on the shared user object and closes with "OK"
 * only when the login succeeds and no password change is pending. A failed login clears both
 * fields, and a pending change only shows a message and keeps the dialog open. Trocar Senha
 * delegates to TrocarSenha and clears the fields when it succeeds.
 */
#include "uLogin.h"
#include "uUserControl.h"
#include "ui/DesignScale.h"
#include "ui/EditCharCase.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"
#include "ui/PasswordEcho.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmLogin::TfrmLogin(std::shared_ptr<TUsuario> pUsuario) : Usuario(std::move(pUsuario)) {
    setWindowTitle(QStringLiteral("Entrar no sistema"));
    // No buttons in the title bar: the dialog ends through its own buttons only.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowSystemMenuHint, false);
    // The sizes and positions below are design values; ScaleDesignedGeometry adjusts them once all
    // the controls exist.
    setFixedSize(375, 164);

    pnSenha = new QFrame(this);
    pnSenha->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnSenha->setGeometry(8, 8, 359, 100);
    Label4 = new QLabel(QStringLiteral("Usuário:"), pnSenha);
    Label4->setGeometry(16, 14, 80, 16);
    edUsuario = new QLineEdit(pnSenha);
    edUsuario->setGeometry(16, 32, 150, 22);
    SetEditCharCase(edUsuario, TEditCharCase::ecUpperCase);
    edUsuario->setMaxLength(TUsuario::TamanhoLogin);
    Label5 = new QLabel(QStringLiteral("Senha:"), pnSenha);
    Label5->setGeometry(184, 14, 80, 16);
    edSenha = new QLineEdit(pnSenha);
    edSenha->setGeometry(184, 32, 150, 22);
    SetPasswordEcho(edSenha);
    edSenha->setMaxLength(TUsuario::TamanhoSenha);

    btnTrocarSenha = new QPushButton(QStringLiteral("Trocar Senha"), this);
    btnTrocarSenha->setGeometry(8, 118, 106, 36);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    btnCancelar->setGeometry(134, 118, 106, 36);
    btnEntrar = new QPushButton(QStringLiteral("Entrar"), this);
    btnEntrar->setGeometry(261, 118, 106, 36);

    // The tab order puts Entrar right after the password, ahead of Cancelar and Trocar Senha.
    setTabOrder(edUsuario, edSenha);
    setTabOrder(edSenha, btnEntrar);
    setTabOrder(btnEntrar, btnCancelar);
    setTabOrder(btnCancelar, btnTrocarSenha);
    ScaleDesignedGeometry(this); // laid out for Tahoma 8 pt
    PreviewKeys({edUsuario, edSenha, btnEntrar, btnCancelar, btnTrocarSenha});

    connect(btnEntrar, &QPushButton::clicked, this, guarded([this] { btnEntrarClick(); }));
    connect(btnCancelar, &QPushButton::clicked, this, guarded([this] { btnCancelarClick(); }));
    connect(btnTrocarSenha, &QPushButton::clicked, this,
            guarded([this] { btnTrocarSenhaClick(); }));
    // ComandoExecutado starts as "NENHUM" and keeps that value until a button sets it.
    FormCreate();
    edUsuario->setFocus();
}

void TfrmLogin::FormCreate() {
    ComandoExecutado = QStringLiteral("NENHUM");
}

bool TfrmLogin::PreviewKeyPress(QWidget* control, QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Tested before the generic Enter case, so Enter in a filled password field logs in instead of
    // moving the focus. With either field empty it falls through and moves the focus.
    if (control == edSenha && enter && !edUsuario->text().isEmpty() && !edSenha->text().isEmpty()) {
        // The login was tried; its outcome placed the focus (or closed the dialog).
        edSenhaKeyDown(key);
        return true;
    }
    if (enter) {
        FocusNextControl(control);
        return true;
    }
    // Escape goes through the Cancelar button, so ComandoExecutado becomes "CANCELAR".
    if (key == Qt::Key_Escape) {
        btnCancelar->click();
        return true;
    }
    // Any other key reaches the control normally.
    return false;
}

// Repeats the filled-fields test, so Entrar is clicked only for Enter with both texts present.
void TfrmLogin::edSenhaKeyDown(int key) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !edUsuario->text().isEmpty() &&
        !edSenha->text().isEmpty())
        btnEntrar->click();
}

void TfrmLogin::closeEvent(QCloseEvent* event) {
    // Only the dialog's buttons end it; the window manager's close request is refused.
    if (event->spontaneous())
        event->ignore();
    else
        TKeyPreviewDialog::closeEvent(event);
}

void TfrmLogin::LimparEdits() {
    edUsuario->clear();
    edSenha->clear();
    edUsuario->setFocus();
}

void TfrmLogin::btnEntrarClick() {
    TButtonBusy busy(btnEntrar);
    try {
        if (!Usuario->Logar(edUsuario->text(), edSenha->text(), false)) {
            LimparEdits();
        } else if (Usuario->USUDeveTrocarSenha) {
            MessageBox(QStringLiteral("Você deve trocar a senha!"), QStringLiteral("Atenção"),
                       MB_OK | MB_ICONINFORMATION);
        } else {
            ComandoExecutado = QStringLiteral("OK");
            accept();
        }
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO: \r\r") + ExceptionMessage(e), QStringLiteral("ERRO"),
                   MB_OK | MB_ICONERROR);
    }
}

void TfrmLogin::btnCancelarClick() {
    ComandoExecutado = QStringLiteral("CANCELAR");
    reject();
}

void TfrmLogin::btnTrocarSenhaClick() {
    TButtonBusy busy(btnTrocarSenha);
    try {
        // The fields are cleared only after a successful change. ExceptionUserControl shows its
        // own message as a notice, and any other exception gets the generic error box.
        Usuario->TrocarSenha();
        LimparEdits();
    } catch (const ExceptionUserControl& e) {
        MessageBox(e.Message, QStringLiteral("ATENÇÃO"), MB_OK | MB_ICONINFORMATION);
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO: \r") + ExceptionMessage(e), QStringLiteral("ERRO"),
                   MB_OK | MB_ICONERROR);
    }
}
