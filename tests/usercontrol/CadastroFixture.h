#pragma once
// The maintenance windows' side of a test: the user-control tables with their default rows,
// the administrator signed in, and the errors that reach the default error display.
#include "UserControlFixture.h"
#include "ui/DBGrid.h"

class CadastroTest : public UserControlTablesTest {
protected:
    CadastroTest() {
        SetShowExceptionHandler([this](const QString& message) { erros << message; });
        Entrar(1);
    }
    ~CadastroTest() override { SetShowExceptionHandler({}); }

    // A user without any right (code 2) becomes the signed-in one.
    void EntrarSemDireitos() {
        Executar(QStringLiteral("INSERT INTO UCUSUARIO VALUES (2, 'SEMDIREITO', 'x', "
                                "'SEM DIREITO', 'N', 'N')"));
        Entrar(2);
    }

    QStringList erros; // shown by the default error display
};

// One column of a grid's rows as shown.
inline QStringList Coluna(TDBGrid* grade, int coluna) {
    QStringList t;
    auto& m = grade->Model();
    for (int r = 0; r < m.rowCount(); ++r)
        t << m.data(m.index(r, coluna)).toString();
    return t;
}
