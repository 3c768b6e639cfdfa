#include "uFuncao.h"

TFuncao::TFuncao(TUserControl* pUC) : UserControl(pUC) {}
void TFuncao::carregar(int) {}
void TFuncao::limpar() {}
void TFuncao::buscar() {}
