#pragma once
// A user control over a client dataset on a fresh database, with every message box recorded
// and answered from a queue (Yes when the queue is empty), and modal dialogs driven from inside.
#include "FbTest.h"
#include "core/Application.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetProvider.h"
#include "dataset/SQLDataSet.h"
#include "uUserControl.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

// A user control on its own connection to the database, as a program wires it.
inline void LigarUserControl(const TestDatabase& db, TSQLConnection& conn, TSQLDataSet& sql,
                             TDataSetProvider& dsp, TClientDataSet& cds, TUserControl& uc) {
    db.Configure(conn);
    sql.SQLConnection = &conn;
    dsp.DataSet = &sql;
    dsp.Options = poAllowCommandText | poUseQuoteChar;
    cds.SetProvider(&dsp);
    uc.ClientDataSet = &cds;
}

// Another program's user control on the same database.
struct OutraSessao {
    explicit OutraSessao(const TestDatabase& db) { LigarUserControl(db, conn, sql, dsp, cds, uc); }
    ~OutraSessao() {
        cds.Close();
        conn.Close();
    }
    TSQLConnection conn;
    TSQLDataSet sql;
    TDataSetProvider dsp;
    TClientDataSet cds;
    TUserControl uc;
};

class UserControlTest : public ::testing::Test {
protected:
    explicit UserControlTest(const QStringList& schema = {"sync.sql"}) : db(schema) {
        LigarUserControl(db, conn, sql, dsp, cds, uc);
        SetMessageBoxRecorder([this](const TShownMessage& m) {
            boxes.push_back(m);
            if (!(m.Flags & MB_YESNO))
                return int(IDOK);
            if (respostas.isEmpty())
                return int(IDYES);
            return respostas.takeFirst();
        });
        ClearTerminateRequest();
    }
    ~UserControlTest() override {
        SetMessageBoxRecorder({});
        ClearTerminateRequest();
        cds.Close();
        conn.Close();
    }

    // Creates the tables with their default rows and forgets the boxes shown on the way.
    void CriarTabelas() {
        uc.ExisteTabelas();
        boxes.clear();
    }

    std::shared_ptr<TUsuario> Entrar(int usucod) {
        auto u = std::make_shared<TUsuario>(&uc);
        u->Carregar(usucod);
        uc.UsuarioAtivo = u;
        return u;
    }

    void Executar(const QString& statement) { conn.ExecuteDirect(statement); }

    // The rows of a query, each as its values joined by "|".
    QStringList Linhas(const QString& query) {
        TSQLDataSet q;
        q.SQLConnection = &conn;
        q.CommandText = query;
        q.Open();
        QStringList rows;
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList values;
            for (TField* f : q.Fields())
                values << f->AsString();
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    }

    QStringList Textos() const {
        QStringList t;
        for (const TShownMessage& m : boxes)
            t << m.Text;
        return t;
    }

    // Runs an action that opens a modal dialog of type D and drives it with the steps; a
    // dialog the steps leave open is closed, so the test never hangs.
    template <class D, class Acao, class Passos> void ComModal(Acao acao, Passos passos) {
        QObject contexto;
        bool visto = false;
        QTimer::singleShot(0, &contexto, [&] {
            auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr) << "no modal dialog of the expected type";
            visto = true;
            passos(*d);
            if (d->isVisible())
                d->done(0);
        });
        acao();
        EXPECT_TRUE(visto);
    }

    TestDatabase db;
    TSQLConnection conn;
    TSQLDataSet sql;
    TDataSetProvider dsp;
    TClientDataSet cds;
    TUserControl uc;
    std::vector<TShownMessage> boxes;
    QList<int> respostas; // answers to Yes/No questions, in order
};

// The same with the tables and their default rows in place.
class UserControlTablesTest : public UserControlTest {
protected:
    UserControlTablesTest() { CriarTabelas(); }
};
