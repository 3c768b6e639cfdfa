#pragma once
// TfrmRedefinirSenha: "Definição de Senha", an administrator defines the password of a user;
// the new password is asked twice and stored enciphered, the must-change flag left as it is.
#include "uSenhaBase.h"

class TfrmRedefinirSenha : public TfrmSenhaBase {
    Q_OBJECT
public:
    explicit TfrmRedefinirSenha(std::shared_ptr<TUsuario> pUsuario); // never throws

    QLabel* lbUsuario;
    QPushButton* btnOK;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormActivate();
    void btnOKClick();
};
