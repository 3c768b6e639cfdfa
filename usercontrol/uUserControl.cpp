/*
 * Holds the user control's data access, password ciphering, permission checks, code generation,
 * login entry points and first-run creation of its tables. Every query goes through the one
 * ClientDataSet returned by DataSet, which throws when none is set; each method closes it and
 * reopens it with new command text, so an open result is discarded by the next call. Permite wraps
 * its reads in the optional transaction hooks, and ProximoCodigo reserves codes in the CONTROLE
 * table with retries. ExisteTabelas creates the tables in foreign-key order and seeds an ADM user
 * in a profile holding all seventeen functions.
 */
#include "uUserControl.h"
#include "Criptograph.h"
#include "core/AnsiCodePage.h"
#include "core/Application.h"
#include "dataset/ClientDataSet.h"
#include "uCadPerfil.h"
#include "uCadUsuario.h"
#include "ui/MessageBox.h"
#include "variant/Variant.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {
const QString kAtencao = QStringLiteral("ATENÇÃO");

// The seventeen functions of the user control, in code order.
const QStringList kFuncoes = {
    QStringLiteral("ACESSO AO CADASTRO DE USUÁRIOS"),
    QStringLiteral("INCLUIR USUÁRIOS"),
    QStringLiteral("ALTERAR USUÁRIOS"),
    QStringLiteral("EXCLUIR USUÁRIOS"),
    QStringLiteral("REDEFINIR SENHAS DE OUTROS USUÁRIOS"),
    QStringLiteral("ACESSO AO CADASTRO DE PERFIL"),
    QStringLiteral("ALTERAR PERFIL"),
    QStringLiteral("EXCLUIR PERFIL"),
    QStringLiteral("INCLUIR PERFIL"),
    QStringLiteral("ADICIONAR USUÁRIOS NO PERFIL"),
    QStringLiteral("REMOVER USUÁRIOS DO PERFIL"),
    QStringLiteral("ADICIONAR UMA PERMISSÃO AO PERFIL"),
    QStringLiteral("REMOVER UMA PERMISSÃO DO PERFIL"),
    QStringLiteral("ADICIONAR UM PEFIL AO USUÁRIO"),
    QStringLiteral("REMOVER UM PEFIL DO USUÁRIO"),
    QStringLiteral("ADICIONAR UMA PERMISSÃO AO USUÁRIO"),
    QStringLiteral("REMOVER UMA PERMISSÃO DO USUÁRIO"),
};
// Each creation script ends with this statement, which is run like any other.
const QString kCommit = QStringLiteral("COMMIT;");
} // namespace

TUserControl::TUserControl() = default;
TUserControl::~TUserControl() {
    // Released before the other members; the user object was built with a pointer back to this
    // control.
    UsuarioAtivo.reset();
}

TClientDataSet& TUserControl::DataSet() const {
    // Every data method comes through here, so a missing dataset surfaces as ExceptionUserControl.
    if (!ClientDataSet)
        throw ExceptionUserControl(QStringLiteral("Nenhum ClientDataSet definido para o controle "
                                                  "de usuários!"));
    return *ClientDataSet;
}

void TUserControl::iniciatrans() {
    // With no handler set, these three hooks do nothing.
    if (OnIniciaTransacao)
        OnIniciaTransacao(*this);
}

void TUserControl::CommitTrans() {
    if (OnCommitTransacao)
        OnCommitTransacao(*this);
}

void TUserControl::RoolbackTrans() {
    if (OnRollbackTransacao)
        OnRollbackTransacao(*this);
}

QString TUserControl::SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2) {
    // An empty C1 returns C2 in place of S, and a C1 longer than one character returns S
    // unchanged; only single-character replacement is done.
    if (C1.isEmpty())
        return C2;
    if (C1.size() > 1)
        return S;
    // Compared and copied as single-byte characters of the system's code page.
    const QChar alvo = AnsiRoundTrip(C1[0]);
    QString result;
    result.reserve(S.size());
    // Every character goes through AnsiRoundTrip, not only the replaced ones. For S = O'BRIEN and
    // C1 = apostrophe, C2 = x gives OxBRIEN and an empty C2 gives OBRIEN.
    for (QChar c : S) {
        const QChar ansi = AnsiRoundTrip(c);
        if (ansi != alvo)
            result += ansi;
        else if (!C2.isEmpty())
            result += AnsiRoundTrip(C2[0]);
    }
    return result;
}

QString TUserControl::EvitaSQLInject(const QString& pStringParametro) {
    // Apostrophes become x, so O'BRIEN gives OxBRIEN; no other character is replaced.
    return SubstituirCaracteres(pStringParametro, QStringLiteral("'"), QStringLiteral("x"));
}

QString TUserControl::criptografa(const QString& SNormal) const {
    // A new cipher object on each call, keyed with ChaveCriptografica; a stored password matches
    // only when it is enciphered again under the same key.
    TCriptograph cripto;
    cripto.SetKey(ChaveCriptografica);
    cripto.SetStrNormal(SNormal);
    return cripto.StrEncrypt();
}

QString TUserControl::descriptografa(const QString& SEncript) const {
    TCriptograph cripto;
    cripto.SetKey(ChaveCriptografica);
    cripto.SetStrEncrypt(SEncript);
    return cripto.StrNormal();
}

void TUserControl::AbrirConsulta(const QString& sql) {
    TClientDataSet& cds = DataSet();
    // FieldDefs are cleared so the field list is built from the new query rather than kept from
    // the previous one.
    cds.Close();
    cds.FieldDefs.Clear();
    cds.CommandText = sql;
    cds.Open();
}

void TUserControl::ExecutarSQL(const QString& sql) {
    TClientDataSet& cds = DataSet();
    cds.Close();
    cds.CommandText = sql;
    cds.Execute();
}

void TUserControl::Aplicar() {
    // A positive result means at least one pending change was refused, and that is raised as
    // ExceptionUserControl.
    if (DataSet().ApplyUpdates(0) > 0)
        throw ExceptionUserControl(QStringLiteral("A gravação foi recusada pelo banco de dados!"));
}

bool TUserControl::Permite(int Codigo, bool DarMenssagem) {
    // The hooks bracket the reads even when no user is signed in, and CommitTrans runs before any
    // denial message.
    iniciatrans();
    bool result = false;
    // Without a signed-in user the code is 0, which no grant matches.
    const int usuCod = UsuarioAtivo ? UsuarioAtivo->USUCOD : 0;
    if (usuCod > 0) {
        TClientDataSet& cds = DataSet();
        cds.Close();
        cds.CommandText = QStringLiteral("select FUNCOD from UCPERMISSOES_USUARIO A where "
                                         "A.USUCOD = ") +
                          QString::number(usuCod) + QStringLiteral(" AND A.FUNCOD = ") +
                          QString::number(Codigo);
        cds.Open();
        // A direct grant in UCPERMISSOES_USUARIO is enough; only without one is the profile path
        // queried.
        if (cds.RecordCount() > 0) {
            result = true;
        } else {
            cds.Close();
            // True when any profile of the user grants the function; for example ADM (code 1) is
            // in profile 1, which is seeded with functions 1 to 17, so Permite(6) passes here.
            cds.CommandText =
                QStringLiteral("select DISTINCT FUNCOD from UCPERMISSOES_PERFIL B  where "
                               "exists(select PERCOD from UCPERFIL_USUARIO A               "
                               "where A.USUCOD = ") +
                QString::number(usuCod) + QStringLiteral(" and A.PERCOD=B.PERCOD)") +
                QStringLiteral(" and B.FUNCOD = ") + QString::number(Codigo);
            cds.Open();
            result = cds.RecordCount() > 0;
            cds.Close();
        }
    }
    CommitTrans();
    if (DarMenssagem && !result)
        MessageBox(QStringLiteral("Acesso negado!\r\rFunçao não permitida para este usuário.\r"
                                  "Código da função: ") +
                       QString::number(Codigo),
                   kAtencao, MB_OK | MB_ICONEXCLAMATION);
    return result;
}

int TUserControl::ProximoCodigo(const QString& Tabela, const QString& Campo) {
    TClientDataSet& cds = DataSet();
    QElapsedTimer espera;
    espera.start();
    // Up to MaxTentativas rounds; from the second round on, the loop also stops once MaxEsperaMs
    // has passed, so at least one attempt always runs.
    for (int tentativa = 0; tentativa < MaxTentativas; ++tentativa) {
        if (tentativa > 0 && espera.hasExpired(MaxEsperaMs))
            break;
        cds.Close();
        // Table and field are upper-cased and quoted for the lookup, but the row inserted below
        // stores them as passed.
        cds.CommandText = QStringLiteral("SELECT * FROM CONTROLE WHERE CONTABELA = '") +
                          EscapeQuotes(Tabela.toUpper()) + QStringLiteral("'") +
                          QStringLiteral(" and CONCAMPO = ") + QStringLiteral("'") +
                          EscapeQuotes(Campo.toUpper()) + QStringLiteral("'");
        cds.Open();
        // With the seeded row ('UCUSUARIO','USUCOD',1), the first call stores and returns 2, the
        // code after the seeded ADM user.
        if (cds.RecordCount() == 1) {
            cds.Edit();
            cds.FieldByName(QStringLiteral("CONVALOR"))
                .SetAsInteger(cds.FieldByName(QStringLiteral("CONVALOR")).AsInteger() + 1);
        } else {
            // Any count other than one inserts a new row at 1, so the first code handed out for an
            // unseen pair is 1.
            cds.Insert();
            cds.FieldByName(QStringLiteral("CONTABELA")).SetAsString(Tabela);
            cds.FieldByName(QStringLiteral("CONCAMPO")).SetAsString(Campo);
            cds.FieldByName(QStringLiteral("CONVALOR")).SetAsInteger(1);
            cds.FieldByName(QStringLiteral("CONMAXVALOR")).SetAsInteger(0);
        }
        cds.Post();
        // A failed change means another program took the value (or made the row) first.
        if (cds.ApplyUpdates(0) > 0)
            continue;
        // Read after a successful apply, so it is the value this session stored.
        const int codigo = cds.FieldByName(QStringLiteral("CONVALOR")).AsInteger();
        cds.Close();
        return codigo;
    }
    cds.Close();
    throw ExceptionUserControl(QStringLiteral("Não foi possível obter o próximo código de ") +
                               Tabela + QStringLiteral(".") + Campo + QStringLiteral("!"));
}

// A login that did not complete leaves an empty user active (code 0, no function), never the
// one its user object loaded on the way (an inactive user, a pending password change).
bool TUserControl::NinguemConectado() {
    // The empty user has code 0, so Permite refuses every function until a later login succeeds.
    UsuarioAtivo = std::make_shared<TUsuario>(this);
    return false;
}

bool TUserControl::Logar(const QString& pLogin, const QString& pSenha, bool pSilent) {
    // A fresh user object on each attempt; the local copy keeps it alive even if UsuarioAtivo is
    // replaced during the call.
    UsuarioAtivo = std::make_shared<TUsuario>(this);
    const std::shared_ptr<TUsuario> usuario = UsuarioAtivo;
    if (usuario->Logar(pLogin, pSenha, pSilent))
        return true;
    // A silent failure leaves the empty user; otherwise the login form gets another attempt.
    return pSilent ? NinguemConectado() : ShowFormlogin();
}

bool TUserControl::ShowFormlogin() {
    try {
        // Tables are checked, and created on request, before the form appears, so on a first run
        // the default user exists before anyone signs in.
        ExisteTabelas();
    } catch (const std::exception& e) {
        MessageBox(QStringLiteral("ERRO INESPERADO AO VERIFICAR AS TABELAS!\r\r") +
                       ExceptionMessage(e),
                   QStringLiteral("ERRO"), MB_OK | MB_ICONERROR);
        return false;
    }
    UsuarioAtivo = std::make_shared<TUsuario>(this);
    const std::shared_ptr<TUsuario> usuario = UsuarioAtivo;
    // A cancelled or failed form leaves the empty user in place and returns false.
    return usuario->ShowFormLogin() || NinguemConectado();
}

void TUserControl::ShowCadUsuario() {
    // No permission check here, unlike ShowCadPerfil.
    TfrmCadUsuario form(this);
    form.exec();
}

void TUserControl::ShowCadPerfil() {
    // 6 is ACESSO AO CADASTRO DE PERFIL, the sixth entry seeded by CriarTabelaFuncoes. On refusal,
    // Permite shows its own message and this one follows.
    if (!Permite(6, true)) {
        MessageBox(QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"), kAtencao,
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    TfrmCadPerfil form(this);
    form.exec();
}

// ---- Tables and default data ----

bool TUserControl::ExisteTabela(const QString& Tabela) {
    TClientDataSet& cds = DataSet();
    try {
        cds.Close();
        // WHERE 1=2 returns no rows, so only the table's existence is tested; a missing table
        // makes the query fail into the catch.
        cds.CommandText = QStringLiteral("SELECT 'EXISTE' AS EXISTE FROM ") + Tabela +
                          QStringLiteral(" WHERE 1=2");
        cds.Open();
        return true;
    } catch (const std::exception& e) {
        // The database's error text is shown and false returned, so on a first run that text
        // appears before the create prompt.
        MessageBox(ExceptionMessage(e), QApplication::applicationName(), MB_OK);
        return false;
    }
}

void TUserControl::ExisteTabelas() {
    // UCMODULO alone decides: if it exists, nothing else is checked or created.
    if (ExisteTabela(QStringLiteral("UCMODULO")))
        return;
    if (MessageBox(QStringLiteral("Estrutura de tabelas não encontrada no banco de dados!\r\r"
                                  "Deseja Criar Agora?"),
                   kAtencao, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES) {
        MessageBox(QStringLiteral("Sem as tabelas não é possível continuar!\r\r"
                                  "A aplicação será terminada!"),
                   kAtencao, MB_OK | MB_ICONEXCLAMATION);
        RequestTerminate();
        return;
    }
    // The order follows the foreign keys: UCMODULO before UCFUNCOES, UCPERFIL and UCUSUARIO before
    // their link table, and UCFUNCOES before both permission tables.
    CriarTabelaModulo();
    // CONTROLE is created only when missing; a missing table here also shows the error text from
    // ExisteTabela.
    if (!ExisteTabela(QStringLiteral("CONTROLE")))
        CriarTabelaControle();
    CriarTabelaFuncoes();
    CriarTabelaPerfil();
    CriarTabelaUsuario();
    CriarTabelaPerfilUsuario();
    CriarTabelaPermissoesPerfil();
    CriarTabelaPermissoesUsuario();
    MessageBox(QStringLiteral("As tabelas foram criadas com os dados default!"), kAtencao,
               MB_OK | MB_ICONINFORMATION);
}

void TUserControl::ExecutarLista(const QStringList& statements) {
    // Stops at the first statement that throws; those already run stay in place.
    for (const QString& sql : statements)
        ExecutarSQL(sql);
}

void TUserControl::CriarTabelaModulo() {
    ExecutarLista({
        QStringLiteral(" CREATE TABLE UCMODULO (     MODCOD   INTEGER NOT NULL,     MODNOME  "
                       "VARCHAR(50) NOT NULL ); "),
        QStringLiteral(" ALTER TABLE UCMODULO ADD CONSTRAINT PK_UCMODULO PRIMARY KEY (MODCOD);"),
        QStringLiteral("INSERT INTO ucmodulo VALUES (1, 'CONTROLE DE USUÁRIOS');"),
        kCommit,
    });
}

void TUserControl::CriarTabelaControle() {
    ExecutarLista({
        QStringLiteral(" CREATE TABLE CONTROLE (    CONTABELA  VARCHAR(30) NOT NULL,    CONCAMPO "
                       "  VARCHAR(30) NOT NULL,    CONVALOR   BIGINT NOT NULL,    CONMAXVALOR "
                       "BIGINT NOT NULL);"),
        QStringLiteral("ALTER TABLE CONTROLE ADD CONSTRAINT PK_CONTROLE PRIMARY KEY (CONTABELA, "
                       "CONCAMPO);"),
        kCommit,
        QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) VALUES "
                       "('UCUSUARIO','USUCOD',1, 0);"),
        QStringLiteral("INSERT INTO CONTROLE (CONTABELA,CONCAMPO,CONVALOR, CONMAXVALOR) VALUES "
                       "('UCPERFIL','PERCOD',1, 0);"),
    });
}

void TUserControl::CriarTabelaFuncoes() {
    QStringList sql = {
        QStringLiteral("CREATE TABLE UCFUNCOES (    FUNCOD   INTEGER NOT NULL,    FUNNOME  "
                       "VARCHAR(50) NOT NULL,    MODCOD   INTEGER NOT NULL);"),
        QStringLiteral("ALTER TABLE UCFUNCOES ADD CONSTRAINT PK_UCFUNCOES PRIMARY KEY (FUNCOD);"),
        QStringLiteral("ALTER TABLE UCFUNCOES ADD CONSTRAINT FK_UCFUNCOES_1 FOREIGN KEY (MODCOD) "
                       "REFERENCES UCMODULO (MODCOD);"),
    };
    // FUNCOD is the list index plus one, so codes run from 1 to 17 in list order; moving an entry
    // changes its code.
    for (int i = 0; i < kFuncoes.size(); ++i)
        sql << QStringLiteral("INSERT INTO ucfuncoes VALUES (%1, %2, 1);")
                   .arg(i + 1)
                   .arg(QuotedStr(kFuncoes[i]));
    sql << kCommit;
    ExecutarLista(sql);
}

void TUserControl::CriarTabelaPerfil() {
    ExecutarLista({
        QStringLiteral("CREATE TABLE UCPERFIL (    PERCOD   INTEGER NOT NULL,    PERNOME  "
                       "VARCHAR(50) NOT NULL,    PERDESCRICAO VARCHAR(200));"),
        QStringLiteral("ALTER TABLE UCPERFIL ADD CONSTRAINT PK_UCPERFIL PRIMARY KEY (PERCOD);"),
        QStringLiteral("INSERT INTO ucperfil VALUES (1, 'CONTROLADOR DE USUÁRIOS', 'TEM TODAS AS "
                       "PERMISSÕES PARA LIDAR COM USUÁRIOS');"),
        kCommit,
    });
}

void TUserControl::CriarTabelaUsuario() {
    // The ADM row gets code 1, the default password enciphered under the current
    // ChaveCriptografica, USUINATIVO 'N' and USUDEVETROCARSENHA 'S'.
    ExecutarLista({
        QStringLiteral("CREATE TABLE UCUSUARIO (    USUCOD    INTEGER NOT NULL,    USULOGIN  "
                       "VARCHAR(30) NOT NULL,    USUSENHA  VARCHAR(30) NOT NULL,    USUNOME   "
                       "VARCHAR(50) NOT NULL,    USUINATIVO CHAR(1)    NOT NULL,    "
                       "USUDEVETROCARSENHA CHAR(1) );"),
        QStringLiteral("ALTER TABLE UCUSUARIO ADD CONSTRAINT PK_UCUSUARIO PRIMARY KEY (USUCOD);"),
        // One user per login, also when two sessions save the same new login at once.
        QStringLiteral("ALTER TABLE UCUSUARIO ADD CONSTRAINT UNQ_UCUSUARIO_USULOGIN UNIQUE "
                       "(USULOGIN);"),
        // The enciphered password with any apostrophe doubled, so it stays one literal.
        QStringLiteral("INSERT INTO ucusuario VALUES (1, 'ADM', '") +
            EscapeQuotes(criptografa(TUsuario::SenhaPadrao)) + QStringLiteral("'") +
            QStringLiteral(", 'ADMINSTRADOR DO SISTEMA', 'N', 'S');"),
        kCommit,
    });
}

void TUserControl::CriarTabelaPerfilUsuario() {
    // Puts ADM (user 1) in profile 1, the only link seeded.
    ExecutarLista({
        QStringLiteral("CREATE TABLE UCPERFIL_USUARIO (    PERCOD  INTEGER NOT NULL,    USUCOD  "
                       "INTEGER NOT NULL);"),
        QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT PK_USPERFIL_USUARIO PRIMARY "
                       "KEY (PERCOD, USUCOD);"),
        QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT FK_USPERFIL_USUARIO_1 FOREIGN "
                       "KEY (PERCOD) REFERENCES UCPERFIL (PERCOD);"),
        QStringLiteral("ALTER TABLE UCPERFIL_USUARIO ADD CONSTRAINT FK_USPERFIL_USUARIO_2 FOREIGN "
                       "KEY (USUCOD) REFERENCES UCUSUARIO (USUCOD);"),
        QStringLiteral("INSERT INTO ucperfil_usuario VALUES (1, 1);"),
        kCommit,
    });
}

void TUserControl::CriarTabelaPermissoesPerfil() {
    QStringList sql = {
        QStringLiteral("CREATE TABLE UCPERMISSOES_PERFIL (     FUNCOD  INTEGER NOT NULL,     "
                       "PERCOD  INTEGER NOT NULL );"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT PK_UCPERMISSOES_PERFIL "
                       "PRIMARY KEY (FUNCOD, PERCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT FK_UCPERMISSOES_PERFIL "
                       "FOREIGN KEY (PERCOD) REFERENCES UCPERFIL (PERCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_PERFIL ADD CONSTRAINT "
                       "FK_UCPERMISSOES_PERFIL_FUNCOES FOREIGN KEY (FUNCOD) REFERENCES UCFUNCOES "
                       "(FUNCOD);"),
    };
    // Grants profile 1 every code from 1 to kFuncoes.size(), the same range that
    // CriarTabelaFuncoes inserts.
    for (int i = 1; i <= kFuncoes.size(); ++i)
        sql << QStringLiteral("INSERT INTO ucpermissoes_perfil VALUES (%1, 1);").arg(i);
    sql << kCommit;
    ExecutarLista(sql);
}

void TUserControl::CriarTabelaPermissoesUsuario() {
    // Created empty, so the seeded access comes through profile 1 only.
    ExecutarLista({
        QStringLiteral("CREATE TABLE UCPERMISSOES_USUARIO (    USUCOD  INTEGER NOT NULL,    "
                       "FUNCOD  INTEGER NOT NULL);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT PK_UCPERMISSOES_USUARIO "
                       "PRIMARY KEY (USUCOD, FUNCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT FK_UCPERMISSOES_USUARIO_ "
                       "FOREIGN KEY (USUCOD) REFERENCES UCUSUARIO (USUCOD);"),
        QStringLiteral("ALTER TABLE UCPERMISSOES_USUARIO ADD CONSTRAINT FK_UCPERMISSOES_USUARIO_1 "
                       "FOREIGN KEY (FUNCOD) REFERENCES UCFUNCOES (FUNCOD);"),
        kCommit,
    });
}
