#pragma once
// The two configuration files next to the programs: VEXASync.INI (headquarters) and
// Dunmar.INI (branch server), their keys and defaults, and how a database section becomes
// the connection parameters "Database" (host:path), "User_Name" and "Password".
#include <QString>

class TIniFile;
class TSQLConnection;

struct TDatabaseSection {
    QString Section;
    QString Host, DataBase, User, Password; // defaults
};

namespace Configuracao {
extern const TDatabaseSection VEXASync;   // VEXASync.INI [VEXASync]
extern const TDatabaseSection VEXACorp;   // VEXASync.INI [VEXACorp]
extern const TDatabaseSection FilialCorp; // Dunmar.INI [VEXACorp]

inline const QString VEXASyncIni = QStringLiteral("VEXASync.INI");
inline const QString DunmarIni = QStringLiteral("Dunmar.INI");
inline const QString DefaultServiceName = QStringLiteral("VEXASyncDunmar");
constexpr int DefaultPort = 211;

QString VEXASyncIniPath(); // program folder + VEXASync.INI
QString DunmarIniPath();   // program folder + Dunmar.INI

// "ARQUIVO " + program folder + "VEXASync.INI não localizado!"
QString VEXASyncMissingMessage();
// "Arquivo de confirguração " + full path + " não encontrado"
QString DunmarMissingMessage();

// Replaces the three connection parameters from one section of an INI file.
void ApplyDatabaseSection(TSQLConnection& connection, const TIniFile& ini,
                          const TDatabaseSection& section);

// Bounds of the headquarters programs, [ServicoMatriz] of VEXASync.INI, in seconds; a missing,
// unreadable or non-positive value takes the default (a value above 2147483 is cut to it).
// EsperaBancoSegundos: one call to the sync or the corporate database. EsperaFilialSegundos: one
// remote call to a branch server after its login, the request and the whole reply (a record of up
// to 64 MiB over a slow link). EsperaSilencioFilialSegundos: how long such a call goes on while no
// byte moves in either direction (a branch or a link that went silent).
constexpr int DefaultEsperaBancoSegundos = 45;
constexpr int DefaultEsperaFilialSegundos = 600;
constexpr int DefaultEsperaSilencioFilialSegundos = 60;
int EsperaBancoSegundos(const TIniFile& ini);
int EsperaFilialSegundos(const TIniFile& ini);
int EsperaSilencioFilialSegundos(const TIniFile& ini);
// Seconds a call's bound stays above the connection's lock wait: a statement that waited for a
// locked row as long as it may still gets its answer, and fails as a lock, not as silence.
constexpr int FolgaSobreBloqueioSegundos = 2;
// Gives a headquarters database connection its bound: EsperaBancoSegundos, raised to the
// connection's lock wait plus FolgaSobreBloqueioSegundos when lower.
void ApplyCallTimeout(TSQLConnection& connection, const TIniFile& ini);
} // namespace Configuracao
