/*
 * Holds the monitor's data sources. The constructor tags each connection with its failure origin
 * and makes each connection read its settings from the INI file just before it connects. It then
 * wires the query, provider and client-dataset trios, nests each entry's error rows under it, sets
 * up the branch quick search and the user control, and opens both connections only at the end. The
 * error lists never show more than the first kilobyte of a message, cut on a character boundary.
 */
#include "uDMSync.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "ini/IniFile.h"
#include "uConfiguracao.h"
#include "uDataSetTrio.h"
#include "uFalhaMatriz.h"
#include "ui/MessageBox.h"

#include <QFile>

TDMSync* DMSync = nullptr;

TDMSync::TDMSync() {
    DefinirOrigem(SQLConexao, TOrigemFalha::Sincronizacao);
    DefinirOrigem(SQLConexaoCorp, TOrigemFalha::Corporativo);
    // The settings are read again at every connect, so a changed INI file takes effect on the next
    // open.
    SQLConexao.BeforeConnect = [this] { SQLConexaoBeforeConnect(); };
    SQLConexaoCorp.BeforeConnect = [this] { SQLConexaoCorpBeforeConnect(); };

    // Lists only blocked entries (ENVBLOQ = 'S') of the branch given in FILCOD.
    LigarTrio(
        SQLConexao, sqlENVIO, dspENVIO, cdsENVIO, QStringLiteral("ENVIO"),
        QStringLiteral(
            "SELECT ENVCOD, FILCOD, ENVTABELA, ENVVLCHAVE,\r\n              ENVBLOQ, ENVOK, "
            "ENVDATA, ENVHORA\r\nFROM ENVIO\r\nWHERE ENVBLOQ = 'S'\r\n  AND FILCOD = :FILCOD"));
    dspENVIO.Options = poAllowCommandText | poUseQuoteChar;
    sqlLOGERRO.Name = QStringLiteral("sqlLOGERRO");
    sqlLOGERRO.SQLConnection = &SQLConexao;
    sqlLOGERRO.CommandText = QStringLiteral("SELECT LOGCOD, ENVCOD, LOGDATA,\r\n       LOGHORA, "
                                            "LOGMSG\r\n FROM LOGERROS\r\nWHERE ENVCOD = :ENVCOD");
    dsSqlENVIO.SetDataSet(&sqlENVIO);
    // sqlLOGERRO takes its :ENVCOD from the current sqlENVIO row through this data source, so each
    // entry carries only its own error rows.
    sqlLOGERRO.SetDataSource(&dsSqlENVIO);

    cdsENVIO.AddField(QStringLiteral("ENVCOD"), TFieldType::ftInteger);
    cdsENVIO.AddField(QStringLiteral("FILCOD"), TFieldType::ftInteger);
    cdsENVIO.AddField(QStringLiteral("ENVTABELA"), TFieldType::ftString, 50);
    cdsENVIO.AddField(QStringLiteral("ENVVLCHAVE"), TFieldType::ftString, 50);
    cdsENVIO.AddField(QStringLiteral("ENVBLOQ"), TFieldType::ftFixedChar, 1);
    cdsENVIO.AddField(QStringLiteral("ENVOK"), TFieldType::ftFixedChar, 1);
    cdsENVIO.AddField(QStringLiteral("ENVDATA"), TFieldType::ftDate);
    cdsENVIO.AddField(QStringLiteral("ENVHORA"), TFieldType::ftTime);
    // Carries each entry's error rows. cdsLOGERRO is bound to this field below and reads them from
    // it.
    cdsENVIO.AddField(QStringLiteral("sqlLOGERRO"), TFieldType::ftDataSet, 0,
                      TFieldKind::fkDataSet);
    cdsENVIO.FieldByName(QStringLiteral("ENVTABELA")).DisplayLabel = QStringLiteral("Tabela");
    cdsENVIO.FieldByName(QStringLiteral("ENVVLCHAVE")).DisplayLabel = QStringLiteral("Chave");

    cdsLOGERRO.Name = QStringLiteral("cdsLOGERRO");
    cdsLOGERRO.AddField(QStringLiteral("LOGCOD"), TFieldType::ftInteger);
    cdsLOGERRO.AddField(QStringLiteral("ENVCOD"), TFieldType::ftInteger);
    cdsLOGERRO.AddField(QStringLiteral("LOGDATA"), TFieldType::ftDate).DisplayFormat =
        QStringLiteral("dd/mm/yyyy");
    cdsLOGERRO.AddField(QStringLiteral("LOGHORA"), TFieldType::ftTime).DisplayFormat =
        QStringLiteral("hh:nn:ss");
    cdsLOGERRO.AddField(QStringLiteral("LOGMSG"), TFieldType::ftMemo);
    // Filled only by cdsLOGERROCalcFields, with at most 250 characters of the message.
    cdsLOGERRO.AddField(QStringLiteral("wMSG"), TFieldType::ftString, 250,
                        TFieldKind::fkCalculated);
    cdsLOGERRO.OnCalcFields = [this](TDataSet& ds) { cdsLOGERROCalcFields(ds); };
    cdsLOGERRO.SetDataSetField(&cdsENVIO.FieldByName(QStringLiteral("sqlLOGERRO")));

    // Only the branch's ten newest connection errors, newest first.
    LigarTrio(
        SQLConexao, sqlCONEXAOERROS, dspCONEXAOERROS, cdsCONEXAOERROS,
        QStringLiteral("CONEXAOERROS"),
        QStringLiteral(
            "select first 10 * from CONEXAOERROS where FILCOD = :FILCOD order by CONERRO_ID desc"));
    cdsCONEXAOERROS.AddField(QStringLiteral("CONERRO_ID"), TFieldType::ftInteger);
    cdsCONEXAOERROS.AddField(QStringLiteral("FILCOD"), TFieldType::ftInteger);
    cdsCONEXAOERROS.AddField(QStringLiteral("CONERRO_MSG"), TFieldType::ftBlob);
    cdsCONEXAOERROS.AddField(QStringLiteral("CONERRO_DATA"), TFieldType::ftDate).DisplayFormat =
        QStringLiteral("dd/mm/yyyy");
    cdsCONEXAOERROS.AddField(QStringLiteral("CONERRO_HORA"), TFieldType::ftTime).DisplayFormat =
        QStringLiteral("hh:nn");

    sqlPendentes.Name = QStringLiteral("sqlPendentes");
    sqlPendentes.SQLConnection = &SQLConexao;
    // Counts the unsent entries of every branch: ENVOK 'N' or null.
    sqlPendentes.CommandText = QStringLiteral(
        "select COUNT(1) AS PEND from envio a where ((a.envok = 'N') or (a.envok is null))");

    LigarTrio(SQLConexao, sqlUserControl, dspUserControl, cdsUserControl,
              QStringLiteral("UserControl"), {});
    dspUserControl.Options = poAllowCommandText | poUseQuoteChar;

    LigarTrio(SQLConexaoCorp, sqlBrBusca, dspBrBusca, cdsBrBusca, QStringLiteral("BrBusca"),
              QStringLiteral(" "));
    dspBrBusca.Options = poAllowCommandText | poUseQuoteChar;
    cdsBrBusca.CommandText = QStringLiteral(" ");
    BrBusca.NomeTabela = QStringLiteral("CADFILIAL");
    BrBusca.CampoChave = QStringLiteral("A1_ID");
    BrBusca.CampoLista = QStringLiteral("A1_RAZAO");
    BrBusca.ClientDataSet = &cdsBrBusca;
    BrBusca.MascaraChave = QStringLiteral("999999;0;_");
    // Appended to the search's own condition, so only branches with sync enabled are offered.
    BrBusca.FiltroDefault = QStringLiteral("and A1_SYNC_HABILITADO = 'S'");
    BrBusca.FormWidth = 650;
    BrBusca.FormHeight = 450;
    BrBusca.CharCase = TEditCharCase::ecUpperCase;
    BrBusca.ColunasGrid().Add(QStringLiteral("A1_COD"), QStringLiteral("Código"), 50);
    BrBusca.ColunasGrid().Add(QStringLiteral("A1_RAZAO"), QStringLiteral("Nome"), 305);
    BrBusca.ColunasGrid().Add(QStringLiteral("A1_CNPJ"), QStringLiteral("CNPJ / CPF"), 110);
    // Hidden column that carries the branch key.
    BrBusca.ColunasGrid().Add(QStringLiteral("A1_ID"), {}, TDBGridColumn::DefaultWidth, false);

    UserControl.ClientDataSet = &cdsUserControl;
    UserControl.ChaveCriptografica = 4802;

    // Runs last, so the BeforeConnect hooks and every dataset are in place when the connections
    // open.
    DataModuleCreate();
}

TDMSync::~TDMSync() = default;

void TDMSync::DataModuleCreate() {
    const struct {
        TSQLConnection& connection;
        const char* name;
    } databases[] = {{SQLConexao, "VEXASync.FDB"}, {SQLConexaoCorp, "VUDODAV.FDB"}};
    // A failed open shows its box and asks the program to end, and the loop still tries the next
    // database.
    for (const auto& db : databases) {
        try {
            db.connection.Open();
        } catch (const std::exception& e) {
            MessageBox(QStringLiteral("ERRO AO CONECTAR NO BANCO DE DADOS %1\r\r")
                               .arg(QLatin1String(db.name)) +
                           ExceptionMessage(e),
                       QStringLiteral("ERRO"), MB_ICONERROR | MB_OK);
            RequestTerminate();
        }
    }
}

namespace {
// Reads one database section of VEXASync.INI; a missing file is announced, the program asked
// to end and the defaults used.
void Configurar(TSQLConnection& connection, const TDatabaseSection& section) {
    // Reading goes on after the box, so the connection gets the defaults.
    if (!QFile::exists(Configuracao::VEXASyncIniPath())) {
        MessageBox(Configuracao::VEXASyncMissingMessage(), QStringLiteral("ERRO"),
                   MB_ICONERROR | MB_OK);
        RequestTerminate();
    }
    const TIniFile ini(Configuracao::VEXASyncIniPath());
    Configuracao::ApplyDatabaseSection(connection, ini, section);
    Configuracao::ApplyCallTimeout(connection, ini);
}
} // namespace

void TDMSync::SQLConexaoBeforeConnect() {
    Configurar(SQLConexao, Configuracao::VEXASync);
}

void TDMSync::SQLConexaoCorpBeforeConnect() {
    Configurar(SQLConexaoCorp, Configuracao::VEXACorp);
}

// Example: a 1030-byte message whose byte 1022 starts a three-byte character. The first 1024 bytes
// end on one continuation byte of that character. The scan steps back to index 1022 and finds a
// size of 3. Only 1024 − 1022 = 2 of its bytes fit, so the kilobyte is cut to 1022 bytes.
QString TDMSync::PrimeiroKilobyte(const QByteArray& mensagem) {
    QByteArray kilobyte = mensagem.left(1024);
    // A character cut at the limit is left out whole.
    if (kilobyte.size() < mensagem.size()) {
        int inicio = int(kilobyte.size()) - 1;
        // Walks back over continuation bytes (10xxxxxx) to the byte that starts the last
        // character.
        while (inicio > 0 && (uchar(kilobyte[inicio]) & 0xC0) == 0x80)
            --inicio;
        // A single-byte character (below 0x80) needs nothing. Only a lead byte of 0xC0 or more
        // starts a character that can be cut.
        if (inicio >= 0 && uchar(kilobyte[inicio]) >= 0xC0) {
            const uchar c = uchar(kilobyte[inicio]);
            const int tamanho = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // A character whose bytes all fit is kept.
            if (kilobyte.size() - inicio < tamanho)
                kilobyte.truncate(inicio);
        }
    }
    return QString::fromUtf8(kilobyte);
}

void TDMSync::cdsLOGERROCalcFields(TDataSet& DataSet) {
    // The message is re-encoded to UTF-8 so the kilobyte limit counts bytes, not characters.
    const QString mensagem =
        PrimeiroKilobyte(DataSet.FieldByName(QStringLiteral("LOGMSG")).AsString().toUtf8());
    // 1024 bytes can hold more than 250 characters, so the field's width trims again.
    DataSet.FieldByName(QStringLiteral("wMSG")).SetAsString(mensagem.left(250));
}
