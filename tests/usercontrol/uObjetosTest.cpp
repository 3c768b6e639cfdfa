// The user, profile and function objects over the default rows.
#include "NearMissPasswords.h"
#include "UserControlFixture.h"

namespace {
// NovoUsuario takes the login, the name and an already enciphered password, in that order. It
// writes them in the table's column order: code, login, password, name, inactive flag, and 'N' for
// must-change-password. Each text goes through QuotedStr, so an apostrophe stays inside its
// literal.
QString NovoUsuario(int cod, const QString& login, const QString& nome, const QString& senha,
                    const QString& inativo = "N") {
    // The code fills %1 on its own. The four quoted texts then fill %2 to %5 in a single
    // multi-argument arg call, so a '%' sign inside a login or name is never taken for a marker.
    return (QStringLiteral("INSERT INTO UCUSUARIO VALUES (%1, %2, %3, %4, %5, 'N')")
                .arg(cod)
                .arg(QuotedStr(login), QuotedStr(senha), QuotedStr(nome), QuotedStr(inativo)));
}
} // namespace

// The profile link comes from the default rows and the direct grant from the insert below. Each
// list holds exactly one entry after two loads, so a second Carregar replaces the lists instead of
// appending to them.
TEST_F(UserControlTablesTest, CarregarLoadsRowAndLinksOnce) {
    // UCPERMISSOES_USUARIO is filled as (user code, function code): here user 1 gets function 4
    // directly.
    Executar("INSERT INTO UCPERMISSOES_USUARIO VALUES (1, 4)");
    TUsuario u(&uc);
    u.Carregar(1);
    u.Carregar(1);
    EXPECT_EQ(u.USUCOD, 1);
    EXPECT_EQ(u.USULOGIN, QStringLiteral("ADM"));
    // The stored password is the component's cipher of the default password, so comparisons always
    // use the enciphered form.
    EXPECT_EQ(u.USUSENHA, uc.criptografa("739508"));
    EXPECT_FALSE(u.USUINATIVO);
    // The default administrator row carries 'S' in the must-change-password column.
    EXPECT_TRUE(u.USUDeveTrocarSenha);
    ASSERT_EQ(u.Perfis.size(), 1);
    EXPECT_EQ(u.Perfis[0]->PerNome, QStringLiteral("CONTROLADOR DE USUÁRIOS"));
    ASSERT_EQ(u.PermissoesAvulsas.size(), 1);
    EXPECT_EQ(u.PermissoesAvulsas[0]->FunNome, QStringLiteral("EXCLUIR USUÁRIOS"));

    // Code 99 has no row. Carregar then resets every field to empty or zero, clears both lists and
    // drops the must-change flag; nothing is kept from user 1.
    u.Carregar(99);
    EXPECT_EQ(u.USUCOD, 0);
    EXPECT_TRUE(u.USULOGIN.isEmpty() && u.USUNOME.isEmpty() && u.USUSENHA.isEmpty());
    EXPECT_FALSE(u.USUDeveTrocarSenha);
    EXPECT_TRUE(u.Perfis.isEmpty() && u.PermissoesAvulsas.isEmpty());
}

// Login and password are trimmed of spaces and tabs before the check, as " ADM\t" with " 739508 "
// is accepted. The login comparison keeps case, so "adm" is refused. Blank input after trimming
// gets its own message, and an inactive user is refused even with the right password, with a
// message naming the user.
TEST_F(UserControlTablesTest, LogarChecksTrimmedLoginAndPassword) {
    // User 5 is marked inactive ('S') with the password "abc".
    Executar(NovoUsuario(5, "INATIVO", "JOSE", uc.criptografa("abc"), "S"));
    const QString aviso = QStringLiteral("Usuário ou senha inválidos!");
    struct Caso {
        QString login, senha, mensagem;
        bool aceito;
    } casos[] = {
        {" \t", "739508", "Informe o usuario!", false},
        {"ADM", "  ", "Informe a senha!", false},
        {"ADM", "errada", aviso, false},
        {"adm", "739508", aviso, false},
        {" ADM\t", " 739508 ", "", true},
        {"INATIVO", "abc",
         "O usuário JOSE encontra-se inativo!\r\rEntre em contato com o administrador do sistema!",
         false},
    };
    for (const Caso& c : casos) {
        // Each case runs silent and not silent. Only the message boxes may differ; the result and
        // the signed-in user must be the same both ways.
        for (bool silencioso : {true, false}) {
            boxes.clear();
            // Clearing UsuarioAtivo and the captured boxes between runs keeps an accepted case
            // from leaking into the next check.
            uc.UsuarioAtivo.reset();
            auto u = std::make_shared<TUsuario>(&uc);
            EXPECT_EQ(u->Logar(c.login, c.senha, silencioso), c.aceito) << c.login.toStdString();
            // On success Logar makes this very object the component's active user, compared as the
            // same shared pointer. On refusal the active user stays empty.
            EXPECT_EQ(uc.UsuarioAtivo == u, c.aceito);
            // The accepted case has an empty message, so it shows no box even when not silent.
            if (silencioso || c.mensagem.isEmpty()) {
                EXPECT_TRUE(boxes.empty()) << c.login.toStdString();
            } else {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].Text, c.mensagem);
                EXPECT_EQ(boxes[0].Caption, QStringLiteral("ATENÇÃO"));
                EXPECT_EQ(boxes[0].Flags, MB_ICONINFORMATION);
            }
        }
    }
}

// Each pair from NearMissPasswords stores one password, types a close variant and says whether it
// should pass. A refusal must also leave USUCOD at 0, showing the object stays unloaded.
TEST_F(UserControlTablesTest, LogarComparesLoginAndEncipheredPasswordExactly) {
    for (const PasswordCase& c : NearMissPasswords()) {
        // Removing row 7 first lets each round insert the same code with a new stored password.
        Executar("DELETE FROM UCUSUARIO WHERE USUCOD = 7");
        // The password goes in as a bound parameter, so every character of the enciphered text is
        // stored verbatim.
        conn.Execute("INSERT INTO UCUSUARIO VALUES (7, 'ANA', ?, 'ANA', 'N', 'N')",
                     TParams{{QString(), uc.criptografa(c.stored)}});
        auto u = std::make_shared<TUsuario>(&uc);
        EXPECT_EQ(u->Logar("ANA", c.typed, true), c.accepted) << c.what;
        EXPECT_EQ(u->USUCOD, c.accepted ? 7 : 0) << c.what;
    }
}

// A login of exactly TamanhoLogin and a password of exactly TamanhoSenha characters is accepted.
// One character more on either side is refused with the same message as a wrong password,
// including 120 non-ASCII characters for an existing login.
TEST_F(UserControlTablesTest, LogarRefusesOverLongInputWithoutAskingTheDatabase) {
    const QString login30(TUsuario::TamanhoLogin, 'L'), senha30(TUsuario::TamanhoSenha, 's');
    Executar(NovoUsuario(7, login30, "LONGO", uc.criptografa(senha30)));
    struct Caso {
        QString login, senha;
        bool aceito;
    } casos[] = {
        {login30, senha30, true},
        {login30 + "L", senha30, false},
        {QString(40, 'L'), senha30, false},
        {login30, senha30 + "s", false},
        {login30, QString(120, 's'), false},
        {"ADM", QString(120, QChar(0xE9)), false},
    };
    for (const Caso& c : casos) {
        boxes.clear();
        auto u = std::make_shared<TUsuario>(&uc);
        EXPECT_EQ(u->Logar(c.login, c.senha, false), c.aceito) << c.login.size();
        // Textos gives the texts of the captured boxes; an accepted login shows none.
        EXPECT_EQ(Textos(), c.aceito ? QStringList() : QStringList{"Usuário ou senha inválidos!"})
            << c.login.size() << " " << c.senha.size();
    }
}

// A new user is saved with code 0. Salvar draws the code from the CONTROLE counter, writes the row
// with 'N' in both flags and links the profile and function. Saving the same object again updates
// it and replaces both link lists, so empty lists delete its link rows.
TEST_F(UserControlTablesTest, SalvarInsertsUpdatesAndReplacesLinks) {
    auto u = std::make_shared<TUsuario>(&uc);
    u->USULOGIN = QStringLiteral("D'AVILA");
    u->USUNOME = QStringLiteral("ANA D'AVILA");
    u->USUSENHA = uc.criptografa("x'y");
    auto perfil = std::make_shared<TPerfil>(&uc);
    // A minimal load of profile 1 is enough to link it to the user.
    perfil->CarregamentoMinimo(1);
    u->Perfis << perfil;
    auto funcao = std::make_shared<TFuncao>(&uc);
    funcao->carregar(5);
    u->PermissoesAvulsas << funcao;
    u->Salvar();
    EXPECT_EQ(u->USUCOD, 2); // from the counter, which stood at 1
    EXPECT_EQ(Linhas("SELECT USULOGIN, USUNOME, USUINATIVO, USUDEVETROCARSENHA FROM UCUSUARIO "
                     "WHERE USUCOD = 2"),
              QStringList{"D'AVILA|ANA D'AVILA|N|N"});
    EXPECT_EQ(Linhas("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = 2"), QStringList{"1"});
    EXPECT_EQ(Linhas("SELECT FUNCOD FROM UCPERMISSOES_USUARIO WHERE USUCOD = 2"), QStringList{"5"});
    // Logar with the plain "x'y" succeeds, so Salvar stored USUSENHA exactly as set, already
    // enciphered, apostrophe included.
    EXPECT_TRUE(u->Logar("D'AVILA", "x'y", true));

    // Saved again unchanged (its own login is no duplicate), then with both lists emptied.
    u->USUINATIVO = true;
    u->Perfis.clear();
    u->PermissoesAvulsas.clear();
    u->Salvar();
    EXPECT_EQ(Linhas("SELECT USUINATIVO FROM UCUSUARIO WHERE USUCOD = 2"), QStringList{"S"});
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE USUCOD = 2"), QStringList{"0"});
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERMISSOES_USUARIO WHERE USUCOD = 2"),
              QStringList{"0"});
    // Replacing the links of user 2 deletes only rows of code 2; the administrator's profile link
    // stays.
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE USUCOD = 1"), QStringList{"1"});
}

// A user loaded before another session changed or deleted its row cannot be saved. Salvar throws
// the message below, rolls back once and writes nothing, neither the row nor the link lists.
// Loading it again makes the save work.
TEST_F(UserControlTablesTest, SalvarOfAStaleUserFailsAndWritesNothing) {
    Executar(NovoUsuario(2, "ANA", "ANA", uc.criptografa("abc")));
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (1, 2)");
    int rollbacks = 0;
    // The rollback hook counts how many times Salvar gave up a transaction.
    uc.OnRollbackTransacao = [&](TUserControl&) { ++rollbacks; };
    const QString obsoleto = QStringLiteral("O usuário foi alterado ou excluído por outra sessão "
                                            "depois de carregado! Nada foi gravado: carregue o "
                                            "usuário novamente.");
    auto salvarObsoleto = [&](TUsuario& u) {
        try {
            u.Salvar();
            ADD_FAILURE() << "no error";
        } catch (const ExceptionUserControl& e) {
            EXPECT_EQ(e.Message, obsoleto);
        }
    };

    TUsuario a(&uc);
    a.Carregar(2);
    // OutraSessao is a second component over the same database, so b saves the row independently
    // of a.
    OutraSessao outra(db);
    TUsuario b(&outra.uc);
    b.Carregar(2);
    b.USUNOME = QStringLiteral("ANA MARIA");
    // b's two consecutive saves both succeed: an object is not stale with respect to what it wrote
    // itself.
    b.Salvar();
    b.USUNOME = QStringLiteral("ANA MARIA LIMA"); // saved twice over what it wrote itself
    b.Salvar();

    a.USUINATIVO = true;
    // Clearing the list would delete user 2's profile link if the save went through; the PERCOD
    // check below shows it did not.
    a.Perfis.clear();
    salvarObsoleto(a);
    EXPECT_EQ(rollbacks, 1);
    // A failed save leaves the object's code as loaded.
    EXPECT_EQ(a.USUCOD, 2);
    EXPECT_EQ(Linhas("SELECT USUNOME, USUINATIVO FROM UCUSUARIO WHERE USUCOD = 2"),
              QStringList{"ANA MARIA LIMA|N"});
    EXPECT_EQ(Linhas("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = 2"), QStringList{"1"});

    // Loaded again, it saves.
    a.Carregar(2);
    a.USUINATIVO = true;
    a.Salvar();
    EXPECT_EQ(Linhas("SELECT USUNOME, USUINATIVO FROM UCUSUARIO WHERE USUCOD = 2"),
              QStringList{"ANA MARIA LIMA|S"});

    // A user deleted elsewhere is not written back.
    b.Excluir();
    a.USUNOME = QStringLiteral("OUTRO");
    salvarObsoleto(a);
    // The stale save does not bring back the deleted row.
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCUSUARIO WHERE USUCOD = 2"), QStringList{"0"});
}

// Both sessions save the same new login. The BeforePost hook makes b save after a has passed its
// duplicate check but before a posts. a must still fail with the duplicate message and give back
// its code, leaving exactly one row for the login, b's.
TEST_F(UserControlTablesTest, ConcurrentSavesOfOneNewLoginLeaveOneUser) {
    OutraSessao outra(db);
    TUsuario a(&uc), b(&outra.uc);
    for (TUsuario* u : {&a, &b}) {
        u->USULOGIN = QStringLiteral("NOVO");
        u->USUNOME = QStringLiteral("NOVO");
    }
    // The other session saves between this one's duplicate check and its write.
    cds.BeforePost = [&](TDataSet& ds) {
        // The test on b.USUCOD makes b save at most once, however many posts of a dataset with
        // USULOGIN follow.
        if (ds.FindField(QStringLiteral("USULOGIN")) && b.USUCOD == 0)
            b.Salvar();
    };
    try {
        a.Salvar();
        ADD_FAILURE() << "no error";
    } catch (const ExceptionUserControl& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Já existe um usuário com este login!"));
    }
    // The hook is cleared so later posts in the fixture run unchanged.
    cds.BeforePost = nullptr;
    EXPECT_EQ(a.USUCOD, 0);
    EXPECT_GT(b.USUCOD, 1);
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCUSUARIO WHERE USULOGIN = 'NOVO'"),
              QStringList{QString::number(b.USUCOD)});
}

// A login that already exists is refused with one rollback. USUCOD stays 0 and the UCUSUARIO
// counter stays at 1, so no code is used up.
TEST_F(UserControlTablesTest, SalvarRefusesATakenLoginBeforeDrawingACode) {
    int rollbacks = 0;
    uc.OnRollbackTransacao = [&](TUserControl&) { ++rollbacks; };
    TUsuario u(&uc);
    u.USULOGIN = QStringLiteral("ADM");
    u.USUNOME = QStringLiteral("OUTRO");
    try {
        u.Salvar();
        ADD_FAILURE() << "no error";
    } catch (const ExceptionUserControl& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Já existe um usuário com este login!"));
    }
    EXPECT_EQ(rollbacks, 1);
    EXPECT_EQ(u.USUCOD, 0);
    EXPECT_EQ(Linhas("SELECT CONVALOR FROM CONTROLE WHERE CONTABELA = 'UCUSUARIO'"),
              QStringList{"1"});
}

TEST_F(UserControlTablesTest, FreshCodesNeverOverwriteTheDefaultRows) {
    // Without counter rows the counters start at 1, the code of the administrator and of
    // the default profile.
    Executar("DELETE FROM CONTROLE");
    TUsuario u(&uc);
    u.USULOGIN = QStringLiteral("NOVO");
    u.USUNOME = QStringLiteral("NOVO");
    u.Salvar();
    // The new user still gets 2 and the new profile 2 below. The default rows keep their names,
    // the 17 permissions of profile 1 and the only profile link.
    EXPECT_EQ(u.USUCOD, 2);
    TPerfil p(&uc);
    p.PerNome = QStringLiteral("NOVO");
    p.Salvar();
    EXPECT_EQ(p.PERCOD, 2);
    EXPECT_EQ(Linhas("SELECT USULOGIN FROM UCUSUARIO ORDER BY USUCOD"),
              (QStringList{"ADM", "NOVO"}));
    EXPECT_EQ(Linhas("SELECT PERNOME FROM UCPERFIL ORDER BY PERCOD"),
              (QStringList{"CONTROLADOR DE USUÁRIOS", "NOVO"}));
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 1"),
              QStringList{"17"});
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCPERFIL_USUARIO"), QStringList{"1"});
}

// zerarSenha writes the enciphered default password and sets must-change to 'S', after which Logar
// with the default password is accepted. Excluir removes the row and its profile and permission
// links but leaves the object's code at 7.
TEST_F(UserControlTablesTest, ZerarSenhaAndExcluir) {
    Executar(NovoUsuario(7, "BIA", "BIA", uc.criptografa("minha")));
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (1, 7)");
    // Gives user 7 function 2 directly, so Excluir has a permission row to remove.
    Executar("INSERT INTO UCPERMISSOES_USUARIO VALUES (7, 2)");
    TUsuario u(&uc);
    u.Carregar(7);
    u.zerarSenha();
    EXPECT_EQ(Linhas("SELECT USUSENHA, USUDEVETROCARSENHA FROM UCUSUARIO WHERE USUCOD = 7"),
              QStringList{uc.criptografa("739508") + "|S"});
    EXPECT_TRUE(u.Logar("BIA", "739508", true));

    TUsuario vazio(&uc);
    vazio.Excluir(); // code 0: nothing
    u.Excluir();
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCUSUARIO"), QStringList{"1"});
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCPERFIL_USUARIO"), QStringList{"1"});
    EXPECT_EQ(Linhas("SELECT COUNT(*) FROM UCPERMISSOES_USUARIO"), QStringList{"0"});
    EXPECT_EQ(u.USUCOD, 7);

    // A user still referenced elsewhere cannot go: the error names the failure.
    Executar("CREATE TABLE REF (U INTEGER REFERENCES UCUSUARIO (USUCOD))");
    Executar("INSERT INTO REF VALUES (1)");
    TUsuario adm(&uc);
    adm.Carregar(1);
    try {
        adm.Excluir();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // The caught message starts with the fixed prefix below; the database's own error follows
        // it.
        EXPECT_TRUE(e.Message.startsWith("Error ao excluir usuário! ")) << e.what();
    }
}

// Carregar of a profile lists its members ordered by name and all its permissions, each load
// running in one transaction, hence two starts and two commits. Salvar replaces both link lists
// with what the object holds and writes the emptied description, showing no message.
TEST_F(UserControlTablesTest, PerfilLoadsMembersByNameAndSavesItsLists) {
    Executar(NovoUsuario(2, "ZE", "ZECA", "x"));
    Executar(NovoUsuario(3, "AL", "ALICE", "x"));
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (1, 2)");
    Executar("INSERT INTO UCPERFIL_USUARIO VALUES (1, 3)");
    int inicios = 0, commits = 0;
    uc.OnIniciaTransacao = [&](TUserControl&) { ++inicios; };
    uc.OnCommitTransacao = [&](TUserControl&) { ++commits; };

    TPerfil p(&uc);
    p.Carregar(1);
    p.Carregar(1);
    QStringList nomes;
    for (const auto& m : p.Membros)
        nomes << m->USUNOME;
    // The names come in name order, not code order: ZECA has code 2 yet comes last.
    EXPECT_EQ(nomes, (QStringList{"ADMINSTRADOR DO SISTEMA", "ALICE", "ZECA"}));
    EXPECT_EQ(p.Permissoes.size(), 17);
    EXPECT_EQ(inicios, 2);
    EXPECT_EQ(commits, 2);

    // Drops ZECA, code 2, so only users 1 and 3 stay linked after saving.
    p.Membros.removeLast();
    // Keeps the first two permissions, codes 1 and 2 in the result below.
    p.Permissoes = p.Permissoes.mid(0, 2);
    p.PerDescricao.clear();
    p.Salvar();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Linhas("SELECT USUCOD FROM UCPERFIL_USUARIO WHERE PERCOD = 1 ORDER BY 1"),
              (QStringList{"1", "3"}));
    EXPECT_EQ(Linhas("SELECT FUNCOD FROM UCPERMISSOES_PERFIL ORDER BY 1"), (QStringList{"1", "2"}));
    EXPECT_EQ(Linhas("SELECT PERDESCRICAO FROM UCPERFIL"), QStringList{""});

    // Minimal loads leave the object as it was for codes without a row.
    TPerfil m(&uc);
    m.CarregamentoMinimo(1);
    for (int codigo : {0, -1, 99})
        m.CarregamentoMinimo(codigo);
    EXPECT_EQ(m.PERCOD, 1);
    EXPECT_TRUE(m.Membros.isEmpty());
    // Unlike CarregamentoMinimo, a full Carregar of a code without a row resets the code and both
    // lists.
    p.Carregar(99);
    EXPECT_EQ(p.PERCOD, 0);
    EXPECT_TRUE(p.Membros.isEmpty() && p.Permissoes.isEmpty());
}

// A profile that still has users is not deleted; only the message shows. A profile without users
// is deleted together with its permission rows, here function 3 of profile 2.
TEST_F(UserControlTablesTest, PerfilExcluirOnlyWithoutMembers) {
    Executar("INSERT INTO UCPERFIL VALUES (2, 'VENDAS', NULL)");
    // UCPERMISSOES_PERFIL is filled as (function code, profile code).
    Executar("INSERT INTO UCPERMISSOES_PERFIL VALUES (3, 2)");
    TPerfil com(&uc);
    com.CarregamentoMinimo(1);
    com.Excluir();
    EXPECT_EQ(Textos(), QStringList{"Existem usuários com este perfil!"});
    TPerfil sem(&uc);
    sem.CarregamentoMinimo(2);
    sem.Excluir();
    EXPECT_EQ(Linhas("SELECT PERCOD FROM UCPERFIL"), QStringList{"1"});
    EXPECT_EQ(Linhas("SELECT DISTINCT PERCOD FROM UCPERMISSOES_PERFIL"), QStringList{"1"});
}

// carregar fills the function's code and name and its module's code and name. Codes without a row,
// here zero, negative and 99, reset all four fields even right after a successful load.
TEST_F(UserControlTablesTest, FuncaoLoadsWithItsModule) {
    TFuncao f(&uc);
    f.carregar(2);
    EXPECT_EQ(f.FunCod, 2);
    EXPECT_EQ(f.FunNome, QStringLiteral("INCLUIR USUÁRIOS"));
    EXPECT_EQ(f.ModCod, 1);
    EXPECT_EQ(f.ModNome, QStringLiteral("CONTROLE DE USUÁRIOS"));
    for (int codigo : {0, -3, 99}) {
        f.carregar(2);
        f.carregar(codigo);
        EXPECT_EQ(f.FunCod, 0);
        EXPECT_EQ(f.ModCod, 0);
        EXPECT_TRUE(f.FunNome.isEmpty() && f.ModNome.isEmpty());
    }
}
