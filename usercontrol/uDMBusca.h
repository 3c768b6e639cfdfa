#pragma once
// TDMBusca: the quick searches over users (key USUCOD) and profiles (key PERCOD), run on the
// user control's client dataset.
#include "uBuscaRapida.h"

class TUserControl;

class TDMBusca {
public:
    explicit TDMBusca(TUserControl* pUC);
    TDMBusca(const TDMBusca&) = delete;
    TDMBusca& operator=(const TDMBusca&) = delete;

    TBuscaRapida brUsuarios;
    TBuscaRapida brPerfil;
    TUserControl* UserControl; // not owned
};
