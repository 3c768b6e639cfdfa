/*
 * Sets up, for each test, a connection, SQL dataset, provider and client dataset over CADFILIAL, a
 * quick search bound to them, and a TSmartEdit in search layout that uses that quick search.
 * Handlers record the edit's key events, its change count and any displayed errors for the tests
 * to check. The window is shown and the edit focused only after the edit is fully configured and
 * its key is set once.
 */
#pragma once
// A branch register on a fresh database and a branch picker over it, set up as the monitor's:
// a search edit on a quick search's client dataset, in a shown window with one more edit to
// move the focus to. Errors that reach the default display are collected.
#include "FbTest.h"
#include "core/Application.h"
#include "dataset/DataSetProvider.h"
#include "uBuscaRapida.h"
#include "uSmartEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

class SmartEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Errors sent to the default display are collected in erros instead of being shown;
        // TearDown removes the handler.
        SetShowExceptionHandler([this](const QString& message) { erros << message; });
        // Branch 4 is disabled ('N'), so FiltroDefault hides it. Branches 1, 2 and 4 share the BRA
        // prefix, and branch 6 holds a quote.
        db.RunScript(QStringLiteral(
            "CREATE TABLE CADFILIAL (A1_ID INTEGER NOT NULL PRIMARY KEY, A1_COD VARCHAR(10), "
            "A1_RAZAO VARCHAR(60), A1_CNPJ VARCHAR(20), A1_SYNC_HABILITADO CHAR(1));\n"
            "INSERT INTO CADFILIAL VALUES (1, '001', 'BRASILIA', '111', 'S');\n"
            "INSERT INTO CADFILIAL VALUES (2, '002', 'BRAGANCA', '222', 'S');\n"
            "INSERT INTO CADFILIAL VALUES (3, '003', 'BELEM', '333', 'S');\n"
            "INSERT INTO CADFILIAL VALUES (4, '004', 'BRASIL DESLIGADA', '444', 'N');\n"
            "INSERT INTO CADFILIAL VALUES (5, '005', 'CURITIBA', '555', 'S');\n"
            "INSERT INTO CADFILIAL VALUES (6, '006', 'D''AVILA', '666', 'S');\n"));
        db.Configure(conn);
        sql.SQLConnection = &conn;
        dsp.DataSet = &sql;
        dsp.Options = poAllowCommandText;
        cds.SetProvider(&dsp);

        busca.NomeTabela = QStringLiteral("CADFILIAL");
        busca.CampoChave = QStringLiteral("A1_ID");
        busca.CampoLista = QStringLiteral("A1_RAZAO");
        busca.ClientDataSet = &cds;
        busca.ColunasGrid().Add(QStringLiteral("A1_COD"), QStringLiteral("Código"), 50);
        busca.ColunasGrid().Add(QStringLiteral("A1_RAZAO"), QStringLiteral("Nome"), 305);
        busca.ColunasGrid().Add(QStringLiteral("A1_ID"));

        janela = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(janela.get());
        edt = new TSmartEdit(janela.get());
        edt->setObjectName(QStringLiteral("edtFilial"));
        outro = new QLineEdit(janela.get());
        layout->addWidget(edt);
        layout->addWidget(outro);

        edt->SetLayoutEdit(TLayoutEdit::leSearch);
        edt->SetCharCase(TEditCharCase::ecUpperCase);
        edt->KeyField = QStringLiteral("A1_ID");
        edt->ListField = QStringLiteral("A1_RAZAO");
        edt->TableName = QStringLiteral("CADFILIAL");
        // The filter starts with 'and' because it is appended after the typed condition.
        edt->FiltroDefault = QStringLiteral("and A1_SYNC_HABILITADO = 'S'");
        edt->Columns().Add(QStringLiteral("A1_COD"), QStringLiteral("Código"), 50);
        edt->Columns().Add(QStringLiteral("A1_RAZAO"), QStringLiteral("Nome"), 305);
        edt->Columns().Add(QStringLiteral("A1_CNPJ"), QStringLiteral("CNPJ / CPF"), 110);
        edt->Columns().Add(QStringLiteral("A1_ID"));
        edt->SetBuscaRapida(&busca);
        // Records both the value passed and the KeyValue stored at that moment, so tests can see
        // whether the key was already stored when the event fired.
        edt->OnAfterSetKeyValue = [this](const Variant& value) {
            eventos << QStringLiteral("after:%1 stored:%2")
                           .arg(value.ToString(), edt->KeyValue().ToString());
        };
        edt->OnSetKeyValue = [this](QObject&) { eventos << QStringLiteral("set"); };
        edt->OnChange = [this](QObject&) { ++mudancas; };
        // Setting the key here can fire the handlers. Clearing eventos afterwards means tests see
        // only their own events, while mudancas is not reset.
        edt->SetKeyValue(-1); // as the window that holds it does when it is built
        eventos.clear();

        janela->show();
        janela->activateWindow();
        // Key clicks and focus moves need an active window; the test stops here if the window
        // never becomes active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
        edt->SetFocus();
    }

    void TearDown() override {
        // Destroying the window first removes the edit and its children while the dataset and
        // search they use still exist.
        janela.reset();
        SetShowExceptionHandler({});
    }

    // Keys go to the inner line edit returned by Edit(), not to the TSmartEdit itself.
    void Digitar(const QString& texto) { QTest::keyClicks(edt->Edit(), texto); }
    void Tecla(Qt::Key key) { QTest::keyClick(edt->Edit(), key); }

    TestDatabase db;
    TSQLConnection conn;
    TSQLDataSet sql;
    TDataSetProvider dsp;
    TClientDataSet cds;
    TBuscaRapida busca;
    std::unique_ptr<QWidget> janela; // destroyed before the dataset it shows
    // Both widgets are owned by janela through their Qt parent, so these pointers dangle once
    // janela is reset.
    TSmartEdit* edt = nullptr;
    QLineEdit* outro = nullptr;
    QStringList eventos;
    QStringList erros;
    int mudancas = 0;
};
