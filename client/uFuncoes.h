#pragma once
// Routines the headquarters programs share: the text log, the record JSON of a queued row,
// the connection to a branch server and the resend of a branch's oldest blocked entry.
#include <QString>

// Appends "DD/MM/YYYY - HH:MM:SS ---> Msg" to LOG.TXT in the program folder when
// [ServicoMatriz] HabilitarLog is on in VEXASync.INI (read at every call). Never raises.
void GravarLog(const QString& Msg);
