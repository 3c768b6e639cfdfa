/*
 * Builds the dialog in which an administrator sets another user's password, reusing the shared
 * new-password panel, and saves the result. The constructor places the base panel and Cancelar,
 * adds the prompt and OK, scales the layout and hands Enter and Esc to the base's key preview.
 * Each time the dialog is shown, the first entry gets focus. OK runs the base's match and
 * acceptability checks, enciphers the first entry with the user's control and saves the user,
 * closing only when the save succeeds.
 */
#include "uRedefinirSenha.h"
#include "uUserControl.h"
#include "ui/DesignScale.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmRedefinirSenha::TfrmRedefinirSenha(std::shared_ptr<TUsuario> pUsuario)
    : TfrmSenhaBase(std::move(pUsuario)) {
    setWindowTitle(QStringLiteral("Definição de Senha"));
    setFixedSize(370, 160);

    lbUsuario = new QLabel(QStringLiteral("Informe a nova senha para o usuáro"), this);
    lbUsuario->setGeometry(8, 8, 354, 16);
    pnSenha->setGeometry(8, 28, 354, 94);
    btnCancelar->setGeometry(206, 128, 75, 25);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(287, 128, 75, 25);

    // Runs after every setGeometry call above, so all the fixed positions are scaled together.
    ScaleDesignedGeometry(this); // laid out for Tahoma 8 pt
    setTabOrder(edSenha2, btnOK);
    setTabOrder(btnOK, btnCancelar);
    PreviewKeys({edSenha1, edSenha2, btnOK, btnCancelar});
    connect(btnOK, &QPushButton::clicked, this, guarded([this] { btnOKClick(); }));

    // The user's name follows the prompt, so a user named MARIA reads as the prompt, a space, then
    // "MARIA.".
    lbUsuario->setText(lbUsuario->text() + QStringLiteral(" ") + Usuario->USUNOME +
                       QStringLiteral("."));
    edSenha1->clear();
    edSenha2->clear();
}

void TfrmRedefinirSenha::showEvent(QShowEvent* event) {
    TfrmSenhaBase::showEvent(event);
    FormActivate();
}

void TfrmRedefinirSenha::FormActivate() {
    edSenha1->setFocus();
}

void TfrmRedefinirSenha::btnOKClick() {
    TButtonBusy busy(btnOK);
    if (!SenhaConfirmada() || !SenhaAceitavel())
        return;
    // Only the password changes here; USUDeveTrocarSenha keeps its loaded value. The field is set
    // before saving, so if Salvar throws, the in-memory user still holds the new enciphered
    // password while the dialog stays open.
    Usuario->USUSENHA = Usuario->UserControl->criptografa(edSenha1->text());
    try {
        Usuario->Salvar();
        // Reached only when Salvar returns; a failure shows the error and leaves the dialog open
        // with the entries as typed.
        accept();
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO AO ALTERAR A SENHA:\r") + ExceptionMessage(e),
                   QStringLiteral("ERRO"), MB_OK | MB_ICONERROR);
    }
}
