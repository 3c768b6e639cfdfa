/*
 * Builds the dialog in which users change their own password: login and current-password fields
 * above the shared new-password panel, then OK and Cancelar. OK first requires each of the four
 * fields in turn, then the base's match and acceptability checks. It then signs in with the typed
 * login and current password through the dialog's user object. Only after a confirmation does it
 * encipher the new password, clear the must-change flag, save and close. User-control errors are
 * shown as notices and any other exception as an unexpected error; in both cases the dialog stays
 * open.
 */
#include "uTrocarSenha.h"
#include "uUserControl.h"
#include "ui/DesignScale.h"
#include "ui/EditCharCase.h"
#include "ui/Guarded.h"
#include "ui/MessageBox.h"
#include "ui/PasswordEcho.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmTrocarSenha::TfrmTrocarSenha(std::shared_ptr<TUsuario> pUsuario)
    : TfrmSenhaBase(std::move(pUsuario)) {
    setWindowTitle(QStringLiteral("Trocar Senha"));
    setFixedSize(369, 281);

    Label3 = new QLabel(QStringLiteral("Usuário:"), this);
    Label3->setGeometry(16, 12, 120, 16);
    edUsuario = new QLineEdit(this);
    edUsuario->setGeometry(16, 30, 200, 22);
    // The login is shown and typed in upper case and capped at TUsuario::TamanhoLogin.
    SetEditCharCase(edUsuario, TEditCharCase::ecUpperCase);
    edUsuario->setMaxLength(TUsuario::TamanhoLogin);
    Label2 = new QLabel(QStringLiteral("Senha Atual:"), this);
    Label2->setGeometry(16, 60, 120, 16);
    edSenhaAtual = new QLineEdit(this);
    edSenhaAtual->setGeometry(16, 78, 200, 22);
    SetPasswordEcho(edSenhaAtual);
    edSenhaAtual->setMaxLength(TUsuario::TamanhoSenha);
    Label1 = new QLabel(QStringLiteral("Preencha os dois campos abaixo com a NOVA SENHA!"), this);
    Label1->setGeometry(16, 110, 340, 16);
    pnSenha->setGeometry(8, 130, 353, 105);
    btnCancelar->setGeometry(205, 246, 75, 25);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setGeometry(286, 246, 75, 25);

    // Links these fields to the base panel's order: login, current password, new, confirmation,
    // OK, Cancelar.
    setTabOrder(edUsuario, edSenhaAtual);
    setTabOrder(edSenhaAtual, edSenha1);
    setTabOrder(edSenha2, btnOk);
    setTabOrder(btnOk, btnCancelar);
    // Runs after all geometry is set, so every widget placed above is scaled.
    ScaleDesignedGeometry(this); // laid out for Tahoma 8 pt
    PreviewKeys({edUsuario, edSenhaAtual, edSenha1, edSenha2, btnOk, btnCancelar});
    connect(btnOk, &QPushButton::clicked, this, guarded([this] { btnOkClick(); }));
    // Unlike TfrmRedefinirSenha, focus is set once here rather than on each show.
    edUsuario->setFocus();
}

void TfrmTrocarSenha::btnOkClick() {
    TButtonBusy busy(btnOk);
    const QString atencao = QStringLiteral("ATENÇÃO");
    const std::pair<QLineEdit*, QString> obrigatorios[] = {
        {edUsuario, QStringLiteral("Informe o usuário!")},
        {edSenhaAtual, QStringLiteral("Informe a senha atual!")},
        {edSenha1, QStringLiteral("Informe a nova senha")},
        {edSenha2, QStringLiteral("Confirme a nova senha")},
    };
    // Stops at the first empty field in list order; with login and new password both blank, only
    // the login message appears and the login field gets focus.
    for (const auto& [edit, mensagem] : obrigatorios)
        if (edit->text().isEmpty()) {
            MessageBox(mensagem, atencao, MB_OK | MB_ICONINFORMATION);
            edit->setFocus();
            return;
        }
    // Both run before Logar, so a mismatched or refused new password never reaches the sign-in.
    if (!SenhaConfirmada() || !SenhaAceitavel())
        return;
    try {
        // On false, any message is left to Logar; this handler just returns with the dialog open.
        if (!Usuario->Logar(edUsuario->text(), edSenhaAtual->text(), false))
            return;
        // No is the default button (MB_DEFBUTTON2), so pressing Enter on the box keeps the old
        // password.
        if (MessageBox(QStringLiteral("Tem certeza que deseja trocar senha do usuario ") +
                           Usuario->USUNOME + QStringLiteral("?"),
                       atencao, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        Usuario->USUSENHA = Usuario->UserControl->criptografa(edSenha1->text());
        // Clearing the flag is what sets this apart from TfrmRedefinirSenha, which keeps it.
        Usuario->USUDeveTrocarSenha = false;
        Usuario->Salvar();
        MessageBox(QStringLiteral("Senha alterada com sucesso!"), atencao,
                   MB_OK | MB_ICONINFORMATION);
        accept();
    } catch (const ExceptionUserControl& e) {
        MessageBox(e.Message, atencao, MB_OK | MB_ICONINFORMATION);
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO INESPERADO: \r") + ExceptionMessage(e),
                   QStringLiteral("ERRO"), MB_OK | MB_ICONERROR);
    }
}
