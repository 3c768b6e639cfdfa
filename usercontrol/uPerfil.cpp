#include "uPerfil.h"
#include "uDMBusca.h"
#include "uFuncao.h"
#include "uUsuario.h"

TPerfil::TPerfil(TUserControl* pUC) : UserControl(pUC) {}
TPerfil::~TPerfil() = default;
void TPerfil::CarregamentoMinimo(int) {}
void TPerfil::Carregar(int) {}
void TPerfil::Salvar() {}
void TPerfil::Excluir() {}
void TPerfil::limpar() {}
void TPerfil::Buscar() {}
