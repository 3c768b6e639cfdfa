#pragma once
// TUserControl: login, the signed-in user and permission checks over the user-control tables.
// It owns no connection: every statement runs through the one client dataset it is given,
// which the user, profile and function objects and the maintenance forms share.
#include "core/Exception.h"

#include <QString>
#include <functional>
#include <memory>

class TClientDataSet;
class TUserControl;
class TUsuario;

// Rule violations of the user control; the password dialogs show them as notices.
class ExceptionUserControl : public Exception {
public:
    using Exception::Exception;
};

using TUserControlEvent = std::function<void(TUserControl& Sender)>;

class TUserControl {
public:
    TUserControl(); // ChaveCriptografica 4802
    ~TUserControl();
    TUserControl(const TUserControl&) = delete;
    TUserControl& operator=(const TUserControl&) = delete;

    TClientDataSet* ClientDataSet = nullptr; // not owned; its provider must allow command text
    quint16 ChaveCriptografica = 4802;       // key of the password cipher
    std::shared_ptr<TUsuario> UsuarioAtivo;  // replaced by every ShowFormlogin and Logar

    // Fired around groups of statements so that a host can bracket them with a transaction.
    TUserControlEvent OnIniciaTransacao;
    TUserControlEvent OnCommitTransacao;
    TUserControlEvent OnRollbackTransacao;
    void iniciatrans();
    void CommitTrans();
    void RoolbackTrans();

    // Replaces every character C1 of S by the first character of C2 (drops it when C2 is
    // empty); an empty C1 gives C2, a C1 of two or more characters gives S.
    static QString SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2);
    // The text with every apostrophe turned into "x".
    static QString EvitaSQLInject(const QString& pStringParametro);

    // Makes sure the tables exist; creates them with their default rows when the operator
    // agrees, else asks the program to end. Database errors of the creation are raised.
    void ExisteTabelas();
    // Table check, then the login dialog; true when a user signed in.
    bool ShowFormlogin();
    // Login without the dialog; on failure falls back to the dialog unless pSilent.
    bool Logar(const QString& pLogin, const QString& pSenha, bool pSilent);
    void ShowCadUsuario();
    void ShowCadPerfil(); // after the permission check of function 6

    QString criptografa(const QString& SNormal) const;
    QString descriptografa(const QString& SEncript) const;

    // Whether the signed-in user may use the function: a direct grant first, then any of the
    // user's profiles. Refusals are shown when DarMenssagem.
    bool Permite(int Codigo, bool DarMenssagem);

    // Statement helpers on the shared dataset, used by the user, profile and function objects.
    void AbrirConsulta(const QString& sql); // close, clear field definitions, open sql
    void ExecutarSQL(const QString& sql);   // close, run sql without rows
    // Applies the dataset's changes; a change the database refused raises, so that no save
    // reports success for a row that was not written.
    void Aplicar();
    // Next code of a table's key column from CONTROLE; retried while another program takes
    // the same value first, at most MaxTentativas times and while MaxEsperaMs have not passed
    // (a row locked elsewhere makes each attempt wait).
    int ProximoCodigo(const QString& Tabela, const QString& Campo);
    static constexpr int MaxTentativas = 1000;
    static constexpr int MaxEsperaMs = 60000;

private:
    TClientDataSet& DataSet() const; // raises when no dataset is assigned
    bool NinguemConectado();         // an empty active user; false
    bool ExisteTabela(const QString& Tabela);
    void CriarTabelaModulo();
    void CriarTabelaControle();
    void CriarTabelaFuncoes();
    void CriarTabelaPerfil();
    void CriarTabelaUsuario();
    void CriarTabelaPerfilUsuario();
    void CriarTabelaPermissoesPerfil();
    void CriarTabelaPermissoesUsuario();
    void ExecutarLista(const QStringList& statements);
};

// The user, profile and function objects belong to this unit as well.
#include "uFuncao.h"
#include "uPerfil.h"
#include "uUsuario.h"
