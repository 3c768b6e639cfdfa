/*
 * Configures two quick searches. One runs over UCUSUARIO, keyed by USUCOD and listing USUNOME; the
 * other runs over UCPERFIL, keyed by PERCOD and listing PERNOME. Each has its own grid columns and
 * upper-case input. Both are pointed at the user control's single client dataset, so a search
 * reuses the dataset that the loads and saves also open and close.
 */
#include "uDMBusca.h"
#include "uUserControl.h"

TDMBusca::TDMBusca(TUserControl* pUC) : UserControl(pUC) {
    brUsuarios.NomeTabela = QStringLiteral("UCUSUARIO");
    brUsuarios.CampoChave = QStringLiteral("USUCOD");
    brUsuarios.CampoLista = QStringLiteral("USUNOME");
    brUsuarios.CharCase = TEditCharCase::ecUpperCase;
    brUsuarios.ColunasGrid().Add(QStringLiteral("USUCOD"), QStringLiteral("Código"), 60);
    brUsuarios.ColunasGrid().Add(QStringLiteral("USUNOME"), QStringLiteral("Nome"), 300);
    brUsuarios.ColunasGrid().Add(QStringLiteral("USULOGIN"), QStringLiteral("Login"), 150);

    brPerfil.NomeTabela = QStringLiteral("UCPERFIL");
    brPerfil.CampoChave = QStringLiteral("PERCOD");
    brPerfil.CampoLista = QStringLiteral("PERNOME");
    brPerfil.CharCase = TEditCharCase::ecUpperCase;
    brPerfil.ColunasGrid().Add(QStringLiteral("PERCOD"), QStringLiteral("Código"), 60);
    brPerfil.ColunasGrid().Add(QStringLiteral("PERNOME"), QStringLiteral("Nome"), 250);
    brPerfil.ColunasGrid().Add(QStringLiteral("PERDESCRICAO"), QStringLiteral("Descrição"), 250);

    brUsuarios.ClientDataSet = pUC->ClientDataSet;
    brPerfil.ClientDataSet = pUC->ClientDataSet;
}
