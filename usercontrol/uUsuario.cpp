/*
 * Loads, saves, deletes and signs in one user of the user control. Every statement runs through
 * the user-control object's shared client dataset, and each method reopens that dataset with its
 * own statement, so no call can rely on rows left by another. Carregar fills the fields from
 * UCUSUARIO, rebuilds the profile and direct-permission lists, and keeps the row as read so that
 * Salvar can write its update over it. Salvar wraps the user row, its memberships and its direct
 * permissions in the transaction events and rolls back on a refusal. Logar compares the login and
 * the enciphered password in memory, then loads the user and installs it as the active user. The
 * dialogs receive the object through Compartilhado.
 */
#include "uUsuario.h"
#include "core/Application.h"
#include "dataset/ClientDataSet.h"
#include "uDMBusca.h"
#include "uLogin.h"
#include "uRedefinirSenha.h"
#include "uTrocarSenha.h"
#include "uUserControl.h"
#include "ui/MessageBox.h"
#include "variant/Variant.h"

#include <optional>

namespace {
const QString kAtencao = QStringLiteral("ATENÇÃO");

// Carregar reads back only "S" as true, so any other stored value loads as false.
QString Flag(bool value) {
    return value ? QStringLiteral("S") : QStringLiteral("N");
}

// Removes every character at or below the space from both ends.
QString Aparar(const QString& s) {
    // ini and fim close in from both ends: for "\t ab \n" ini stops at 2 and fim at 4, giving
    // "ab"; a text of blanks only ends with ini equal to fim and gives an empty text.
    qsizetype ini = 0, fim = s.size();
    while (ini < fim && s[ini].unicode() <= ' ')
        ++ini;
    while (fim > ini && s[fim - 1].unicode() <= ' ')
        --fim;
    return s.mid(ini, fim - ini);
}

// The integer column of every row of the shared dataset, read before each item's own load
// reuses that dataset.
QList<int> Codigos(TClientDataSet& cds, const QString& campo) {
    QList<int> codigos;
    for (cds.First(); !cds.Eof(); cds.Next())
        codigos << cds.FieldByName(campo).AsInteger();
    return codigos;
}
} // namespace

const QString TUsuario::SenhaPadrao = QStringLiteral("739508");

const QString TUsuario::SenhaInaceitavel =
    QStringLiteral("A nova senha não pode ficar vazia nem começar ou terminar com espaço!");

bool TUsuario::SenhaAceitavel(const QString& pSenha) {
    // Accepted only when trimming changes nothing: " abc" and "abc\t" are refused, while "a b" is
    // accepted because only the ends are checked.
    return !pSenha.isEmpty() && Aparar(pSenha) == pSenha;
}

const QString TUsuario::LoginInaceitavel =
    QStringLiteral("O login não pode ficar vazio nem começar ou terminar com espaço!");

bool TUsuario::LoginAceitavel(const QString& pLogin) {
    return SenhaAceitavel(pLogin);
}

TUsuario::TUsuario(TUserControl* pUC) : UserControl(pUC) {}
TUsuario::~TUsuario() {
    // An object that was not shared is referred to without ownership; it leaves no dangling
    // active user behind.
    if (UserControl && UserControl->UsuarioAtivo.get() == this)
        UserControl->UsuarioAtivo.reset();
}

std::shared_ptr<TUsuario> TUsuario::Compartilhado() {
    // The lock succeeds only when the object was created in a shared_ptr; the result then shares
    // that owner's count.
    if (std::shared_ptr<TUsuario> self = weak_from_this().lock())
        return self;
    // The aliasing constructor with an empty owner points to this but owns nothing, so the
    // object's lifetime stays with whoever created it; the destructor then clears the active user
    // if it holds this pointer.
    return std::shared_ptr<TUsuario>(std::shared_ptr<TUsuario>(), this);
}

void TUsuario::Carregar(int pUsuCod) {
    TClientDataSet& cds = *UserControl->ClientDataSet;
    UserControl->AbrirConsulta(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = ") +
                               QString::number(pUsuCod));
    // Cleared before the result is checked, so a missing row leaves no base for Salvar.
    // FCodigoLido may keep an old code, but with FLinhaLida empty Salvar treats the user as not
    // loaded.
    FLinhaLida.reset();
    if (!cds.IsEmpty()) {
        // Kept as its own TDataPacket, the values that Salvar restores before it edits this user.
        FLinhaLida = std::make_shared<const TDataPacket>(cds.Data());
        USUNOME = cds.FieldByName(QStringLiteral("USUNOME")).AsString();
        USUSENHA = cds.FieldByName(QStringLiteral("USUSENHA")).AsString();
        USUCOD = cds.FieldByName(QStringLiteral("USUCOD")).AsInteger();
        USULOGIN = cds.FieldByName(QStringLiteral("USULOGIN")).AsString();
        USUINATIVO = cds.FieldByName(QStringLiteral("USUINATIVO")).AsString() == QLatin1String("S");
        USUDeveTrocarSenha =
            cds.FieldByName(QStringLiteral("USUDEVETROCARSENHA")).AsString() == QLatin1String("S");
        FCodigoLido = USUCOD;
    } else {
        USUCOD = 0;
        USUNOME.clear();
        USUSENHA.clear();
        USULOGIN.clear();
        USUINATIVO = false;
        USUDeveTrocarSenha = false;
    }

    Perfis.clear();
    UserControl->AbrirConsulta(
        QStringLiteral("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = ") +
        QString::number(pUsuCod));
    // Each profile is loaded minimally, and its own query reuses the shared dataset.
    for (int perCod : Codigos(cds, QStringLiteral("PERCOD"))) {
        auto perfil = std::make_shared<TPerfil>(UserControl);
        perfil->CarregamentoMinimo(perCod);
        Perfis << perfil;
    }

    PermissoesAvulsas.clear();
    UserControl->AbrirConsulta(
        QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_USUARIO where USUCOD = ") +
        QString::number(USUCOD));
    for (int funCod : Codigos(cds, QStringLiteral("FUNCOD"))) {
        auto funcao = std::make_shared<TFuncao>(UserControl);
        funcao->carregar(funCod);
        PermissoesAvulsas << funcao;
    }
    // Closes the last query so the dataset holds no rows from this method.
    cds.Close();
}

bool TUsuario::LoginEmUso() {
    TUserControl& uc = *UserControl;
    // The user's own row is excluded by its code, so an unchanged login of a loaded user is no
    // conflict. The dataset is left open with the answer.
    uc.AbrirConsulta(QStringLiteral("SELECT USUCOD FROM UCUSUARIO WHERE USULOGIN = '") +
                     EscapeQuotes(USULOGIN) + QStringLiteral("'") +
                     QStringLiteral(" and USUCOD <> ") + QString::number(USUCOD));
    return !uc.ClientDataSet->IsEmpty();
}

void TUsuario::Salvar() {
    TUserControl& uc = *UserControl;
    TClientDataSet& cds = *uc.ClientDataSet;
    uc.iniciatrans();

    // Checked inside the transaction. The unique key still decides a race between two saves, and
    // that case is handled after the apply.
    if (LoginEmUso()) {
        cds.Close();
        uc.RoolbackTrans();
        throw ExceptionUserControl(QStringLiteral("Já existe um usuário com este login!"));
    }

    // Writes the user row, then posts and applies each membership and direct permission;
    // failures there are reported with the "ERRO" prefix after the rollback signal.
    auto gravar = [&](auto&& passo) {
        // Every std::exception, including ExceptionUserControl, is rewrapped as a plain Exception.
        // Callers therefore see a rule raised inside passo as a database error.
        try {
            passo();
        } catch (const std::exception& e) {
            uc.RoolbackTrans();
            throw Exception(QStringLiteral("ERRO: \r") + ExceptionMessage(e));
        }
    };

    // Restored on refusal, so a refused insert gives back 0 and the next Salvar draws a fresh
    // code, and LoginEmUso below excludes the right row.
    const int codigoAnterior = USUCOD;
    // A loaded user is written over the row as it was read, so that the provider's update
    // finds no row when another session changed or deleted it meanwhile.
    const bool sobreLido = FLinhaLida && FCodigoLido == USUCOD;
    if (sobreLido) {
        cds.Close();
        cds.FieldDefs.Clear();
        cds.SetData(*FLinhaLida);
    } else {
        // A freshly drawn code that already has a row (a counter behind the table) belongs to
        // another user: draw the next one instead of overwriting it.
        const bool codigoNovo = USUCOD < 1;
        // For a new user the loop ends at the first drawn code with no row. An existing code that
        // was not read through Carregar is opened once, and Edit or Append then follows from
        // whether its row exists.
        for (;;) {
            if (codigoNovo)
                USUCOD = uc.ProximoCodigo(QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD"));
            uc.AbrirConsulta(QStringLiteral("SELECT * FROM UCUSUARIO WHERE USUCOD = ") +
                             QString::number(USUCOD));
            if (!codigoNovo || cds.IsEmpty())
                break;
        }
    }
    bool recusada = false;
    gravar([&] {
        if (!cds.IsEmpty())
            cds.Edit();
        else
            cds.Append();
        cds.FieldByName(QStringLiteral("USUCOD")).SetAsInteger(USUCOD);
        cds.FieldByName(QStringLiteral("USUNOME")).SetAsString(USUNOME);
        cds.FieldByName(QStringLiteral("USUSENHA")).SetAsString(USUSENHA);
        cds.FieldByName(QStringLiteral("USULOGIN")).SetAsString(USULOGIN);
        cds.FieldByName(QStringLiteral("USUINATIVO")).SetAsString(Flag(USUINATIVO));
        cds.FieldByName(QStringLiteral("USUDEVETROCARSENHA")).SetAsString(Flag(USUDeveTrocarSenha));
        cds.Post();
        // A result above zero means the write was refused; the block below chooses which message
        // explains it.
        recusada = cds.ApplyUpdates(0) > 0;
    });
    if (recusada) {
        // Nothing was written. The login may have been taken since the check (the unique key
        // on USULOGIN refuses the second of two concurrent saves).
        USUCOD = codigoAnterior;
        // Asked again with the restored code, so that a login taken meanwhile is reported ahead of
        // the other messages.
        const bool emUso = LoginEmUso();
        cds.Close();
        uc.RoolbackTrans();
        if (emUso)
            throw ExceptionUserControl(QStringLiteral("Já existe um usuário com este login!"));
        if (sobreLido)
            throw ExceptionUserControl(
                QStringLiteral("O usuário foi alterado ou excluído por outra sessão depois de "
                               "carregado! Nada foi gravado: carregue o usuário novamente."));
        throw Exception(QStringLiteral("ERRO: \rA gravação foi recusada pelo banco de dados!"));
    }
    // The written row becomes the new base, so a second Salvar on this object updates over what
    // was just written.
    FLinhaLida = std::make_shared<const TDataPacket>(cds.Data());
    FCodigoLido = USUCOD;

    uc.AbrirConsulta(QStringLiteral("select * from UCPERFIL_USUARIO where USUCOD = ") +
                     QString::number(USUCOD));
    cds.First();
    // Delete removes the current record, so looping until the dataset is empty clears every
    // membership row of this user locally.
    while (!cds.IsEmpty())
        cds.Delete();
    // With no profiles the deletions are applied here. Otherwise the first membership's Aplicar
    // applies them together with its insert.
    if (Perfis.isEmpty())
        uc.Aplicar();
    for (const auto& perfil : Perfis)
        gravar([&] {
            cds.Append();
            cds.FieldByName(QStringLiteral("PERCOD")).SetAsInteger(perfil->PERCOD);
            cds.FieldByName(QStringLiteral("USUCOD")).SetAsInteger(USUCOD);
            cds.Post();
            uc.Aplicar();
        });

    uc.AbrirConsulta(QStringLiteral("SELECT * FROM UCPERMISSOES_USUARIO WHERE USUCOD = ") +
                     QString::number(USUCOD));
    cds.First();
    // Unlike memberships, each direct-permission delete is applied on its own, before any insert.
    while (!cds.IsEmpty()) {
        cds.Delete();
        uc.Aplicar();
    }
    for (const auto& funcao : PermissoesAvulsas)
        gravar([&] {
            cds.Append();
            cds.FieldByName(QStringLiteral("FUNCOD")).SetAsInteger(funcao->FunCod);
            cds.FieldByName(QStringLiteral("USUCOD")).SetAsInteger(USUCOD);
            cds.Post();
            uc.Aplicar();
        });

    cds.Close();
    // Committed only after the user row, the memberships and the permissions have all been
    // written.
    uc.CommitTrans();
}

void TUsuario::Excluir() {
    if (USUCOD <= 0)
        return;
    TUserControl& uc = *UserControl;
    try {
        uc.iniciatrans();
        const QString codigo = QString::number(USUCOD);
        // Child rows go first and the user row last; a failure in any of the three rolls all of
        // them back.
        uc.ExecutarSQL(QStringLiteral("DELETE FROM UCPERMISSOES_USUARIO WHERE USUCOD = ") + codigo);
        uc.ExecutarSQL(QStringLiteral("DELETE FROM UCPERFIL_USUARIO WHERE USUCOD = ") + codigo);
        uc.ExecutarSQL(QStringLiteral("DELETE FROM UCUSUARIO WHERE USUCOD = ") + codigo);
        uc.CommitTrans();
    } catch (const std::exception& e) {
        uc.RoolbackTrans();
        throw Exception(QStringLiteral("Error ao excluir usuário! ") + ExceptionMessage(e));
    }
}

bool TUsuario::Logar(const QString& pLogin, const QString& pSenha, bool pSilent) {
    // Both values are trimmed by the rule SenhaAceitavel checks, so " ana " signs in as "ana".
    const QString login = Aparar(pLogin);
    const QString senha = Aparar(pSenha);
    auto avisar = [&](const QString& texto) {
        if (!pSilent)
            MessageBox(texto, kAtencao, MB_OK | MB_ICONINFORMATION);
    };
    if (login.isEmpty()) {
        avisar(QStringLiteral("Informe o usuario!"));
        return false;
    }
    if (senha.isEmpty()) {
        avisar(QStringLiteral("Informe a senha!"));
        return false;
    }

    const QString senhaCifrada = UserControl->criptografa(senha);
    const QString recusa = QStringLiteral("Usuário ou senha inválidos!");
    // A login or password longer than its column belongs to no user; the database would
    // refuse the value instead of answering.
    if (login.toUcs4().size() > TamanhoLogin || senhaCifrada.size() > TamanhoSenha) {
        avisar(recusa);
        return false;
    }

    // Login and enciphered password are compared here, unit for unit: the database's "="
    // pads the shorter text with blanks, so a stored password whose enciphered text ends in
    // a blank would also admit the password one character shorter, and the reverse.
    TClientDataSet& cds = *UserControl->ClientDataSet;
    cds.Close();
    cds.FieldDefs.Clear();
    cds.CommandText = QStringLiteral(
        "SELECT USUCOD, USULOGIN, USUSENHA FROM UCUSUARIO WHERE USULOGIN = :USULOGIN");
    // The login goes in as a parameter rather than as statement text.
    cds.ParamByName(QStringLiteral("USULOGIN")).Value = Variant(login);
    cds.Open();
    cds.Params = TParams(); // the shared dataset's next statements have none
    std::optional<int> usuCod;
    // Stops at the first exact match, skipping any row that only the padded comparison let
    // through.
    for (cds.First(); !cds.Eof() && !usuCod; cds.Next())
        if (cds.FieldByName(QStringLiteral("USULOGIN")).AsString() == login &&
            cds.FieldByName(QStringLiteral("USUSENHA")).AsString() == senhaCifrada)
            usuCod = cds.FieldByName(QStringLiteral("USUCOD")).AsInteger();
    cds.Close();
    if (!usuCod) {
        avisar(recusa);
        return false;
    }
    // Loaded only after a match. An inactive user is still loaded into this object but is not made
    // active.
    Carregar(*usuCod);
    if (USUINATIVO) {
        avisar(QStringLiteral("O usuário ") + USUNOME + QStringLiteral(" encontra-se inativo!") +
               QStringLiteral("\r") + QStringLiteral("\r") +
               QStringLiteral("Entre em contato com o administrador do sistema!"));
        return false;
    }
    // The active user shares this object, so later changes to the object show in the active user
    // too.
    UserControl->UsuarioAtivo = Compartilhado();
    return true;
}

bool TUsuario::ShowFormLogin() {
    Limpar();
    // The dialog receives this object, cleared just above, as a shared pointer.
    TfrmLogin frm(Compartilhado());
    // A program that is ending shows no login: the outcome stays "NENHUM".
    if (!TerminateRequested())
        frm.exec();
    return frm.ComandoExecutado == QLatin1String("OK");
}

void TUsuario::TrocarSenha() {
    TfrmTrocarSenha frm(Compartilhado());
    frm.exec();
}

void TUsuario::RedefinirSenha() {
    if (USUNOME.isEmpty() || USUCOD <= 0)
        return;
    // MB_DEFBUTTON2 makes No the default, so pressing Enter cancels.
    if (MessageBox(QStringLiteral("Tem certeza de que desja definir uma nova senha para o "
                                  "usuário ") +
                       USUNOME,
                   kAtencao, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    TfrmRedefinirSenha frm(Compartilhado());
    frm.exec();
}

void TUsuario::zerarSenha() {
    // The in-memory password changes before the row is checked, so it already holds the default
    // even when the user is not found.
    USUSENHA = UserControl->criptografa(SenhaPadrao);
    TClientDataSet& cds = *UserControl->ClientDataSet;
    UserControl->AbrirConsulta(
        QStringLiteral("select USUCOD, USUSENHA, USUDEVETROCARSENHA from UCUSUARIO where "
                       "USUCOD = ") +
        QString::number(USUCOD));
    if (cds.IsEmpty()) {
        cds.Close();
        throw ExceptionUserControl(QStringLiteral("Usuário não encontrado!"));
    }
    cds.Edit();
    cds.FieldByName(QStringLiteral("USUSENHA")).SetAsString(USUSENHA);
    cds.FieldByName(QStringLiteral("USUDEVETROCARSENHA")).SetAsString(QStringLiteral("S"));
    cds.Post();
    UserControl->Aplicar();
    cds.Close();
}

void TUsuario::Buscar() {
    TDMBusca busca(UserControl);
    busca.brUsuarios.showFormBusca();
    const Variant& chave = busca.brUsuarios.ValorChave;
    // A cancelled or empty search leaves the object unchanged; only a positive code is loaded.
    if (!chave.IsEmpty() && !chave.IsNull() && chave.ToInt() > 0)
        Carregar(chave.ToInt());
}

void TUsuario::Limpar() {
    // USUDeveTrocarSenha, FLinhaLida and FCodigoLido keep their values. Because USUCOD no longer
    // matches FCodigoLido, the next Salvar draws a new code rather than writing over the read row.
    USUNOME.clear();
    USUSENHA.clear();
    USUCOD = 0;
    USULOGIN.clear();
    USUINATIVO = false;
}
