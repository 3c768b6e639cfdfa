#pragma once
// TfrmSenhaBase: what the two password dialogs share: the panel where the new password is
// typed twice, the Cancelar button, and the keys Enter (next control) and Esc (Cancelar).
#include "ui/KeyPreviewDialog.h"

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TUsuario;

class TfrmSenhaBase : public TKeyPreviewDialog {
    Q_OBJECT
public:
    std::shared_ptr<TUsuario> Usuario;

    QFrame* pnSenha;
    QLabel* Label4;
    QLineEdit* edSenha1;
    QLabel* Label5;
    QLineEdit* edSenha2;
    QPushButton* btnCancelar;

protected:
    explicit TfrmSenhaBase(std::shared_ptr<TUsuario> pUsuario);

    // Whether both entries are equal; if not, says so, empties both and focuses the first.
    bool SenhaConfirmada();
    // Whether the new password can sign in afterwards (see TUsuario::SenhaAceitavel); if
    // not, says so, empties both entries and focuses the first.
    bool SenhaAceitavel();
    bool PreviewKeyPress(QWidget* control, QKeyEvent* event) override;

private:
    void RecusarSenha(const QString& mensagem, int icone);
    void btnCancelarClick();
};
