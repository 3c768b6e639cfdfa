#include "uDMBusca.h"

TDMBusca::TDMBusca(TUserControl* pUC) : UserControl(pUC) {}
