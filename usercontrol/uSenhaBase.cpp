/*
 * Builds the panel with the two new-password entries and the Cancelar button that both password
 * dialogs share, and provides their checks. Derived dialogs place the panel and button, then call
 * SenhaConfirmada before SenhaAceitavel. Either refusal goes through RecusarSenha, which reports,
 * clears both entries and refocuses the first. PreviewKeyPress turns Enter into a move to the next
 * control and Esc into a Cancelar click.
 */
#include "uSenhaBase.h"
#include "uUsuario.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"
#include "ui/PasswordEcho.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmSenhaBase::TfrmSenhaBase(std::shared_ptr<TUsuario> pUsuario) : Usuario(std::move(pUsuario)) {
    pnSenha = new QFrame(this);
    pnSenha->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label4 = new QLabel(QStringLiteral("Nova Senha:"), pnSenha);
    Label4->setGeometry(8, 6, 120, 16);
    edSenha1 = new QLineEdit(pnSenha);
    edSenha1->setGeometry(8, 24, 200, 22);
    SetPasswordEcho(edSenha1);
    // Both entries are capped at TUsuario::TamanhoSenha, so longer input is cut before any check
    // sees it.
    edSenha1->setMaxLength(TUsuario::TamanhoSenha);
    Label5 = new QLabel(QStringLiteral("Confirmar senha:"), pnSenha);
    Label5->setGeometry(8, 50, 120, 16);
    edSenha2 = new QLineEdit(pnSenha);
    edSenha2->setGeometry(8, 68, 200, 22);
    SetPasswordEcho(edSenha2);
    edSenha2->setMaxLength(TUsuario::TamanhoSenha);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    // Only the panel's own order is set here; derived dialogs link it to their other widgets.
    setTabOrder(edSenha1, edSenha2);
    connect(btnCancelar, &QPushButton::clicked, this, guarded([this] { btnCancelarClick(); }));
}

bool TfrmSenhaBase::SenhaConfirmada() {
    // Exact, case-sensitive comparison; two empty entries pass this check.
    if (edSenha1->text() == edSenha2->text())
        return true;
    RecusarSenha(QStringLiteral("A senha não foi confirmada corretamente. Certifique-se de que a "
                                "senha coincide exatamente com a senha de confirmação."),
                 MB_ICONERROR);
    return false;
}

bool TfrmSenhaBase::SenhaAceitavel() {
    if (TUsuario::SenhaAceitavel(edSenha1->text()))
        return true;
    RecusarSenha(TUsuario::SenhaInaceitavel, MB_ICONINFORMATION);
    return false;
}

void TfrmSenhaBase::RecusarSenha(const QString& mensagem, int icone) {
    MessageBox(mensagem, QStringLiteral("ATENÇÃO"), MB_OK | icone);
    // Both entries are emptied even when only the confirmation was wrong, so the password must be
    // typed again in full.
    edSenha1->clear();
    edSenha2->clear();
    edSenha1->setFocus();
}

bool TfrmSenhaBase::PreviewKeyPress(QWidget* control, QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return and Enter are handled alike: focus moves on from whichever previewed control has
        // it, buttons included.
        FocusNextControl(control);
        return true;
    case Qt::Key_Escape:
        // Esc goes through the button's click, so it runs the same guarded handler as a mouse
        // click.
        btnCancelar->click();
        return true;
    default:
        return false;
    }
}

// Closes without saving, like the title bar's close button.
void TfrmSenhaBase::btnCancelarClick() {
    reject();
}
