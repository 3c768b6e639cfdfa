/*
 * Builds, for each test, the chain from connection to SQL dataset to provider to client dataset,
 * and points the TBuscaRapida at it. The search looks up CLIENTES by CODIGO, lists NOME, and shows
 * three grid columns.
 */
#pragma once
// A table of clients on a fresh database and a quick-search component over a client dataset
// whose provider runs the statements the component sends.
#include "FbTest.h"
#include "dataset/DataSetProvider.h"
#include "uBuscaRapida.h"

#include <gtest/gtest.h>

class BuscaRapidaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Names mix case (Ana Souza, ana maria) and one holds a quote (D'Avila) for the
        // case-option and quoting tests. Customer 4 is the only inactive row.
        db.RunScript(QStringLiteral(
            "CREATE TABLE CLIENTES (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), "
            "CIDADE VARCHAR(30), ATIVO CHAR(1));\n"
            "INSERT INTO CLIENTES VALUES (1, 'Ana Souza', 'Recife', 'S');\n"
            "INSERT INTO CLIENTES VALUES (2, 'ana maria', 'Natal', 'S');\n"
            "INSERT INTO CLIENTES VALUES (3, 'D''Avila Bruno', 'Olinda', 'S');\n"
            "INSERT INTO CLIENTES VALUES (4, 'Carlos', 'Recife', 'N');\n"
            "INSERT INTO CLIENTES VALUES (12, 'Beatriz Ana', 'Caruaru', 'S');\n"
            "CREATE TABLE VAZIA (ID INTEGER NOT NULL PRIMARY KEY, DESCR VARCHAR(10));\n"));
        db.Configure(conn);
        sql.SQLConnection = &conn;
        dsp.DataSet = &sql;
        // poAllowCommandText lets the provider run the CommandText that the search component
        // writes into the client dataset.
        dsp.Options = poAllowCommandText;
        cds.SetProvider(&dsp);

        busca.NomeTabela = QStringLiteral("CLIENTES");
        busca.CampoChave = QStringLiteral("CODIGO");
        busca.CampoLista = QStringLiteral("NOME");
        busca.ClientDataSet = &cds;
        busca.ColunasGrid().Add(QStringLiteral("CODIGO"), QStringLiteral("Código"), 60);
        busca.ColunasGrid().Add(QStringLiteral("NOME"), QStringLiteral("Nome"), 250);
        // CIDADE gets no title, so the grid header shows the field name.
        busca.ColunasGrid().Add(QStringLiteral("CIDADE"), QString(), 120);
    }

    // Members are destroyed in reverse order, so the search and the client dataset go before the
    // provider, dataset and connection they point at.
    TestDatabase db;
    TSQLConnection conn;
    TSQLDataSet sql;
    TDataSetProvider dsp;
    TClientDataSet cds;
    TBuscaRapida busca;
};
