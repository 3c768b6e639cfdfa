/*
 * Loads one function and its module name from UCFUNCOES joined with UCMODULO into plain fields,
 * and lets the user pick one through TfrmBuscaFuncao.
 */
#include "uFuncao.h"
#include "dataset/ClientDataSet.h"
#include "uBuscaFuncao.h"
#include "uUserControl.h"

TFuncao::TFuncao(TUserControl* pUC) : UserControl(pUC) {}

void TFuncao::carregar(int pFunCod) {
    // A code of zero or less clears the object without running any query.
    if (pFunCod <= 0) {
        limpar();
        return;
    }
    TClientDataSet& cds = *UserControl->ClientDataSet;
    UserControl->AbrirConsulta(
        QStringLiteral("SELECT A.*, B.MODCOD, B.MODNOME FROM UCFUNCOES A, "
                       "UCMODULO B WHERE A.MODCOD=B.MODCOD AND A.FUNCOD = ") +
        QString::number(pFunCod));
    // No row, which includes a function whose module is absent from the join, clears the object;
    // the shared dataset is closed either way.
    if (!cds.IsEmpty()) {
        FunCod = cds.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
        FunNome = cds.FieldByName(QStringLiteral("FUNNOME")).AsString();
        ModCod = cds.FieldByName(QStringLiteral("MODCOD")).AsInteger();
        ModNome = cds.FieldByName(QStringLiteral("MODNOME")).AsString();
    } else {
        limpar();
    }
    cds.Close();
}

void TFuncao::limpar() {
    FunCod = 0;
    FunNome.clear();
    ModCod = 0;
    ModNome.clear();
}

void TFuncao::buscar() {
    std::unique_ptr<TfrmBuscaFuncao> picker = TfrmBuscaFuncao::Create(UserControl);
    picker->exec();
    // A result of zero or less leaves the object as it was.
    if (picker->wFunCod() > 0)
        carregar(picker->wFunCod());
}
