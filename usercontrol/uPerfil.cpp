/*
 * Loads, saves and deletes a profile with its members and granted functions, all through the user
 * control's single shared client dataset and its transaction calls. Carregar reads the profile row
 * and then the member and function codes. It collects each code list before loading the items,
 * because every TUsuario or TFuncao load reopens and closes that same dataset. Salvar draws a new
 * code when PERCOD is not positive, writes the profile row, then replaces its member and function
 * rows. Excluir refuses while any user holds the profile.
 */
#include "uPerfil.h"
#include "dataset/ClientDataSet.h"
#include "uDMBusca.h"
#include "uUserControl.h"
#include "ui/MessageBox.h"

namespace {
// The integer column of every row of the shared dataset, read before each item's own load
// reuses that dataset.
QList<int> Codigos(TClientDataSet& cds, const QString& campo) {
    QList<int> codigos;
    for (cds.First(); !cds.Eof(); cds.Next())
        codigos << cds.FieldByName(campo).AsInteger();
    return codigos;
}

void MostrarErro(const std::exception& e, int icone) {
    MessageBox(QStringLiteral("ERRO: \r\r") + ExceptionMessage(e), QStringLiteral("ERRO"),
               MB_OK | icone);
}
} // namespace

TPerfil::TPerfil(TUserControl* pUC) : UserControl(pUC) {}
TPerfil::~TPerfil() = default;

// Fills only the code, name and description, leaving members and permissions untouched. A missing
// row changes nothing, so a fresh object keeps PERCOD 0. No transaction is opened.
void TPerfil::CarregamentoMinimo(int pPerCod) {
    if (pPerCod <= 0)
        return;
    TClientDataSet& cds = *UserControl->ClientDataSet;
    UserControl->AbrirConsulta(QStringLiteral("SELECT * FROM UCPERFIL WHERE PERCOD = ") +
                               QString::number(pPerCod));
    if (!cds.IsEmpty()) {
        PERCOD = cds.FieldByName(QStringLiteral("PERCOD")).AsInteger();
        PerNome = cds.FieldByName(QStringLiteral("PERNOME")).AsString();
        PerDescricao = cds.FieldByName(QStringLiteral("PERDESCRICAO")).AsString();
    }
    cds.Close();
}

void TPerfil::Carregar(int pPerCod) {
    if (pPerCod <= 0) {
        limpar();
        return;
    }
    TUserControl& uc = *UserControl;
    TClientDataSet& cds = *uc.ClientDataSet;
    // The whole load, including each member's and function's own queries, runs between iniciatrans
    // and CommitTrans.
    uc.iniciatrans();
    uc.AbrirConsulta(QStringLiteral("SELECT * FROM UCPERFIL WHERE PERCOD = ") +
                     QString::number(pPerCod));
    if (cds.IsEmpty()) {
        limpar();
    } else {
        PERCOD = cds.FieldByName(QStringLiteral("PERCOD")).AsInteger();
        PerNome = cds.FieldByName(QStringLiteral("PERNOME")).AsString();
        PerDescricao = cds.FieldByName(QStringLiteral("PERDESCRICAO")).AsString();

        // The member list is rebuilt from scratch in the order of user name that the query sorts
        // by.
        Membros.clear();
        uc.AbrirConsulta(QStringLiteral("select B.USUCOD from UCPERFIL_USUARIO A, UCUSUARIO B "
                                        "WHERE A.USUCOD=B.USUCOD AND A.PERCOD = ") +
                         QString::number(PERCOD) + QStringLiteral(" ORDER BY B.USUNOME"));
        for (int usuCod : Codigos(cds, QStringLiteral("USUCOD"))) {
            auto usuario = std::make_shared<TUsuario>(UserControl);
            usuario->Carregar(usuCod);
            Membros << usuario;
        }

        Permissoes.clear();
        uc.AbrirConsulta(QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_PERFIL WHERE PERCOD = ") +
                         QString::number(PERCOD));
        for (int funCod : Codigos(cds, QStringLiteral("FUNCOD"))) {
            auto funcao = std::make_shared<TFuncao>(UserControl);
            funcao->carregar(funCod);
            Permissoes << funcao;
        }
    }
    cds.Close();
    uc.CommitTrans();
}

void TPerfil::Salvar() {
    TUserControl& uc = *UserControl;
    TClientDataSet& cds = *uc.ClientDataSet;

    // A freshly drawn code that already has a row (a counter behind the table) belongs to
    // another profile: draw the next one instead of overwriting it.
    const bool codigoNovo = PERCOD <= 0;
    if (codigoNovo)
        PERCOD = uc.ProximoCodigo(QStringLiteral("UCPERFIL"), QStringLiteral("PERCOD"));
    uc.iniciatrans();
    const auto consultarPerfil = [&] {
        uc.AbrirConsulta(QStringLiteral("SELECT * FROM UCPERFIL WHERE PERCOD = ") +
                         QString::number(PERCOD));
    };
    consultarPerfil();
    // Example: if ProximoCodigo gives 5 and a row with PERCOD 5 exists, the loop draws again and
    // queries until the result is empty. An existing profile, with PERCOD above 0, skips the loop
    // and is edited in place.
    while (codigoNovo && !cds.IsEmpty()) {
        PERCOD = uc.ProximoCodigo(QStringLiteral("UCPERFIL"), QStringLiteral("PERCOD"));
        consultarPerfil();
    }

    // A failed post or apply is shown and ends the save; what was applied before it stays.
    const auto gravar = [&](auto&& passo) {
        try {
            passo();
            return true;
        } catch (const std::exception& e) {
            uc.RoolbackTrans();
            MostrarErro(e, MB_ICONERROR);
            return false;
        }
    };

    if (!gravar([&] {
            // The query left either the profile's row or nothing, so the row is edited or
            // appended.
            if (!cds.IsEmpty())
                cds.Edit();
            else
                cds.Append();
            cds.FieldByName(QStringLiteral("PERCOD")).SetAsInteger(PERCOD);
            cds.FieldByName(QStringLiteral("PERNOME")).SetAsString(PerNome);
            cds.FieldByName(QStringLiteral("PERDESCRICAO")).SetAsString(PerDescricao);
            cds.Post();
            uc.Aplicar();
        }))
        return;
    cds.Close();

    // The member rows are deleted locally and the new set is appended; the single Aplicar in the
    // step sends both.
    uc.AbrirConsulta(QStringLiteral("SELECT * FROM UCPERFIL_USUARIO WHERE PERCOD = ") +
                     QString::number(PERCOD));
    while (!cds.IsEmpty())
        cds.Delete();
    if (!gravar([&] {
            for (const auto& membro : Membros) {
                cds.Append();
                cds.FieldByName(QStringLiteral("USUCOD")).SetAsInteger(membro->USUCOD);
                cds.FieldByName(QStringLiteral("PERCOD")).SetAsInteger(PERCOD);
                cds.Post();
            }
            uc.Aplicar();
        }))
        return;
    cds.Close();

    uc.AbrirConsulta(QStringLiteral("SELECT * FROM UCPERMISSOES_PERFIL WHERE PERCOD = ") +
                     QString::number(PERCOD));
    // Unlike the member rows, each function-row delete is applied at once.
    while (!cds.IsEmpty()) {
        cds.Delete();
        uc.Aplicar();
    }
    if (!gravar([&] {
            for (const auto& funcao : Permissoes) {
                cds.Append();
                cds.FieldByName(QStringLiteral("FUNCOD")).SetAsInteger(funcao->FunCod);
                cds.FieldByName(QStringLiteral("PERCOD")).SetAsInteger(PERCOD);
                cds.Post();
            }
            uc.Aplicar();
        }))
        return;
    // The commit comes only after all three steps; any failed step has already rolled back and
    // returned.
    uc.CommitTrans();
    cds.Close();
}

void TPerfil::Excluir() {
    if (PERCOD <= 0)
        return;
    TUserControl& uc = *UserControl;
    TClientDataSet& cds = *uc.ClientDataSet;
    // Closes the dataset on every return from here and swallows any exception from Close.
    struct TFechar {
        TClientDataSet& cds;
        ~TFechar() {
            try {
                cds.Close();
            } catch (...) {
            }
        }
    } fechar{cds};

    uc.iniciatrans();
    uc.AbrirConsulta(
        QStringLiteral("SELECT COUNT(1) AS QTD FROM UCPERFIL_USUARIO WHERE PERCOD = ") +
        QString::number(PERCOD));
    // COUNT always yields one row, so QTD is read without an empty check. Any member blocks the
    // delete: the transaction is rolled back and nothing is removed.
    if (cds.FieldByName(QStringLiteral("QTD")).AsInteger() > 0) {
        uc.RoolbackTrans();
        MessageBox(QStringLiteral("Existem usuários com este perfil!"), QStringLiteral("ATENÇÃO"),
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    try {
        const QString codigo = QString::number(PERCOD);
        // The permission rows are removed before the profile row; the check above showed there are
        // no member rows.
        uc.ExecutarSQL(QStringLiteral("DELETE FROM UCPERMISSOES_PERFIL WHERE PERCOD = ") + codigo);
        uc.ExecutarSQL(QStringLiteral("DELETE FROM UCPERFIL WHERE PERCOD = ") + codigo);
        uc.CommitTrans();
    } catch (const std::exception& e) {
        uc.RoolbackTrans();
        MostrarErro(e, MB_ICONINFORMATION);
    }
}

void TPerfil::limpar() {
    PERCOD = 0;
    PerNome.clear();
    PerDescricao.clear();
    Membros.clear();
    Permissoes.clear();
}

// The search object is created on first use and kept for later calls. Only a positive key loads
// the profile; a cancelled or empty search leaves it as it was.
void TPerfil::Buscar() {
    if (!FDMBusca)
        FDMBusca = std::make_unique<TDMBusca>(UserControl);
    FDMBusca->brPerfil.showFormBusca();
    const Variant& chave = FDMBusca->brPerfil.ValorChave;
    if (!chave.IsEmptyOrNull() && chave.ToInt() > 0)
        CarregamentoMinimo(chave.ToInt());
}
