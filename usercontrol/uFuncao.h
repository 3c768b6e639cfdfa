#pragma once
// TFuncao: one function (numbered permission) of the user control, with its module.
#include <QString>

class TUserControl;

class TFuncao {
public:
    explicit TFuncao(TUserControl* pUC);

    int FunCod = 0; // 0: none loaded
    QString FunNome;
    int ModCod = 0;
    QString ModNome;
    TUserControl* UserControl; // not owned

    void carregar(int pFunCod); // clears the object for a code that does not exist
    void limpar();
    void buscar(); // function picker; loads the chosen function
};
