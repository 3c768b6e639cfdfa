#include "uUsuario.h"
#include "uFuncao.h"
#include "uPerfil.h"

const QString TUsuario::SenhaPadrao = QStringLiteral("739508");

TUsuario::TUsuario(TUserControl* pUC) : UserControl(pUC) {}
TUsuario::~TUsuario() = default;
void TUsuario::Carregar(int) {}
void TUsuario::Salvar() {}
void TUsuario::Excluir() {}
bool TUsuario::Logar(const QString&, const QString&, bool) {
    return false;
}
bool TUsuario::ShowFormLogin() {
    return false;
}
void TUsuario::TrocarSenha() {}
void TUsuario::RedefinirSenha() {}
void TUsuario::zerarSenha() {}
void TUsuario::Buscar() {}
void TUsuario::Limpar() {}
