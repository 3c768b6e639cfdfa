#pragma once
// TfrmTrocarSenha: "Trocar Senha", users change their own password: login and current password
// are checked like a login, then the new password is stored and the must-change flag cleared.
#include "uSenhaBase.h"

class TfrmTrocarSenha : public TfrmSenhaBase {
    Q_OBJECT
public:
    explicit TfrmTrocarSenha(std::shared_ptr<TUsuario> pUsuario); // never throws

    QLabel* Label3;
    QLineEdit* edUsuario;
    QLabel* Label2;
    QLineEdit* edSenhaAtual;
    QLabel* Label1;
    QPushButton* btnOk;

private:
    void btnOkClick();
};
