/*
 * Turns INI sections into connection parameters and [ServicoMatriz] values into time bounds. A
 * database section falls back to its default key by key when the INI lacks that key. The bound
 * readers take seconds, clamp them to a range that still fits in milliseconds, and
 * ApplyCallTimeout combines the database bound with the connection's lock wait.
 */
#include "uConfiguracao.h"
#include "core/ProgramDir.h"
#include "db/SQLConnection.h"
#include "ini/IniFile.h"

namespace Configuracao {

// These defaults apply key by key, so a section that sets only HOST keeps the default path, user
// and password.
const TDatabaseSection VEXASync{QStringLiteral("VEXASync"), QStringLiteral("LOCALHOST"),
                                QStringLiteral("C:\\VEXASync\\VEXASync.FDB"),
                                QStringLiteral("SYSDBA"), QStringLiteral("PLUMTIGER")};
const TDatabaseSection VEXACorp{QStringLiteral("VEXACorp"), QStringLiteral("LOCALHOST"),
                                QStringLiteral("C:\\VEXACORP\\VUDOdav.FDB"),
                                QStringLiteral("SYSDBA"), QStringLiteral("PLUMTIGER")};
// Reads a section with the same name as VEXACorp, but from Dunmar.INI, and with its own default
// path.
const TDatabaseSection FilialCorp{QStringLiteral("VEXACorp"), QStringLiteral("LOCALHOST"),
                                  QStringLiteral("c:\\vudodav\\vudodav.fdb"),
                                  QStringLiteral("SYSDBA"), QStringLiteral("plumtiger")};

QString VEXASyncIniPath() {
    return ProgramDir() + VEXASyncIni;
}
QString DunmarIniPath() {
    return ProgramDir() + DunmarIni;
}

QString VEXASyncMissingMessage() {
    return QStringLiteral("ARQUIVO ") + ProgramDir() +
           QStringLiteral("VEXASync.INI não localizado!");
}

QString DunmarMissingMessage() {
    return QStringLiteral("Arquivo de confirguração ") + DunmarIniPath() +
           QStringLiteral(" não encontrado");
}

void ApplyDatabaseSection(TSQLConnection& connection, const TIniFile& ini,
                          const TDatabaseSection& s) {
    const QString host = ini.ReadString(s.Section, QStringLiteral("HOST"), s.Host);
    const QString path = ini.ReadString(s.Section, QStringLiteral("DataBase"), s.DataBase);
    // The host and path are joined by a colon, e.g. "LOCALHOST:C:\VEXASync\VEXASync.FDB" when the
    // section sets neither key.
    connection.Params.SetValue(QStringLiteral("Database"), host + QLatin1Char(':') + path);
    connection.Params.SetValue(QStringLiteral("User_Name"),
                               ini.ReadString(s.Section, QStringLiteral("User"), s.User));
    connection.Params.SetValue(QStringLiteral("Password"),
                               ini.ReadString(s.Section, QStringLiteral("Password"), s.Password));
}

namespace {
int Segundos(const TIniFile& ini, const QString& key, int fallback) {
    const int value = ini.ReadInteger(QStringLiteral("ServicoMatriz"), key, fallback);
    // Integer division gives 2147483, so a value of 5000000 is cut to 2147483; 0 or -5 takes the
    // fallback instead.
    constexpr int maximo = INT_MAX / 1000; // still an int in milliseconds
    return value > 0 ? qMin(value, maximo) : fallback;
}
} // namespace

int EsperaBancoSegundos(const TIniFile& ini) {
    return Segundos(ini, QStringLiteral("EsperaBancoSegundos"), DefaultEsperaBancoSegundos);
}

int EsperaFilialSegundos(const TIniFile& ini) {
    return Segundos(ini, QStringLiteral("EsperaFilialSegundos"), DefaultEsperaFilialSegundos);
}

int EsperaSilencioFilialSegundos(const TIniFile& ini) {
    return Segundos(ini, QStringLiteral("EsperaSilencioFilialSegundos"),
                    DefaultEsperaSilencioFilialSegundos);
}

void ApplyCallTimeout(TSQLConnection& connection, const TIniFile& ini) {
    // A non-positive LockTimeout is taken as the connection class's default lock wait.
    const int bloqueio =
        connection.LockTimeout > 0 ? connection.LockTimeout : TSQLConnection::DefaultLockTimeout;
    // With EsperaBancoSegundos 45 and a lock wait of 60, the bound is 62; with a lock wait of 10,
    // it stays 45.
    connection.CallTimeout = qMax(EsperaBancoSegundos(ini), bloqueio + FolgaSobreBloqueioSegundos);
}

} // namespace Configuracao
