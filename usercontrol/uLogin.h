#pragma once
// TfrmLogin: the modal "Entrar no sistema" dialog. Checks login and password through the user
// object's Logar, holds the user back while a password change is pending and offers the
// password change. The caller reads ComandoExecutado after the modal run: only "OK" is a login.
#include "ui/KeyPreviewDialog.h"

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class TUsuario;

class TfrmLogin : public TKeyPreviewDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(std::shared_ptr<TUsuario> pUsuario); // never throws

    std::shared_ptr<TUsuario> Usuario;
    QString ComandoExecutado; // "NENHUM", "OK" or "CANCELAR"

    QFrame* pnSenha;
    QLabel* Label4;
    QLineEdit* edUsuario;
    QLabel* Label5;
    QLineEdit* edSenha;
    QPushButton* btnEntrar;
    QPushButton* btnCancelar;
    QPushButton* btnTrocarSenha;

protected:
    bool PreviewKeyPress(QWidget* control, QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void edSenhaKeyDown(int key);
    void btnEntrarClick();
    void btnCancelarClick();
    void btnTrocarSenhaClick();
    void LimparEdits();
};
