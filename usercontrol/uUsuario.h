#pragma once
// TUsuario: one user of the user control in memory (its UCUSUARIO row, its profiles and its
// direct permissions). Objects are meant to live in shared pointers (std::make_shared): the
// profile lists and the forms share them, and a successful login keeps the object as the
// active user.
#include <QList>
#include <QString>
#include <memory>

struct TDataPacket;
class TFuncao;
class TPerfil;
class TUserControl;

class TUsuario : public std::enable_shared_from_this<TUsuario> {
public:
    explicit TUsuario(TUserControl* pUC);
    ~TUsuario();
    TUsuario(const TUsuario&) = delete;
    TUsuario& operator=(const TUsuario&) = delete;

    int USUCOD = 0; // 0: no user loaded (a new user)
    QString USULOGIN;
    QString USUNOME;
    QString USUSENHA; // enciphered, code units 0 to 255 exactly as the column holds them
    bool USUINATIVO = false;
    bool USUDeveTrocarSenha = false;
    TUserControl* UserControl;              // not owned
    QList<std::shared_ptr<TPerfil>> Perfis; // loaded minimally: code, name, description
    QList<std::shared_ptr<TFuncao>> PermissoesAvulsas;

    void Carregar(int pUsuCod);
    // Inserts or updates the row, then replaces memberships and direct permissions. A change
    // to a loaded user whose row another session changed or deleted since it was read is
    // refused with nothing written.
    void Salvar();
    void Excluir(); // with memberships and direct permissions; nothing for USUCOD <= 0
    // Checks login and password; on success loads the user and makes it the active user.
    bool Logar(const QString& pLogin, const QString& pSenha, bool pSilent);
    bool ShowFormLogin();  // the login dialog for this object; true when a user signed in
    void TrocarSenha();    // the password-change dialog
    void RedefinirSenha(); // confirmation, then the password-definition dialog
    void zerarSenha();     // default password, change demanded at the next login
    void Buscar();         // quick search over users; loads the chosen one
    void Limpar();         // own values only, lists untouched

    static const QString SenhaPadrao; // "739508"
    // Whether Logar accepts the password exactly as typed: not empty, and no blank or control
    // character at either end (Logar trims those away before it compares).
    static bool SenhaAceitavel(const QString& pSenha);
    // What the forms that set a password show when SenhaAceitavel refuses it.
    static const QString SenhaInaceitavel;
    // Whether Logar can find the login exactly as typed, by the same rule as SenhaAceitavel.
    static bool LoginAceitavel(const QString& pLogin);
    // What the user form shows when LoginAceitavel refuses a login.
    static const QString LoginInaceitavel;
    // Characters that the columns USULOGIN and USUSENHA hold.
    static constexpr int TamanhoLogin = 30;
    static constexpr int TamanhoSenha = 30;

private:
    // Whether another user has USULOGIN (the shared dataset holds the answer's rows).
    bool LoginEmUso();

    // The UCUSUARIO row as last read or written, the base of the next update of that user.
    std::shared_ptr<const TDataPacket> FLinhaLida;
    int FCodigoLido = 0;

    // This object as a shared pointer: its owner's when it lives in one, else one that
    // does not own it.
    std::shared_ptr<TUsuario> Compartilhado();
};
