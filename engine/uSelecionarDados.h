#pragma once
// The engine's first step: queue one unsent ENVIO entry per changed corporate row and branch,
// then reset the row's VREG, in one transaction pair (sync and corporate) per row and branch.
// A pair that commits the row's VREG = 0 always leaves an unsent entry of that row and branch.
#include <QStringList>

#include <functional>

// Called with the entry's code when the lookup found an unsent entry, before the entry is
// written (a test seam); empty by default.
using TAposLocalizar = std::function<void(int EnvCod)>;

// A row whose key is longer than an entry can hold is refused and keeps its VREG; the other rows
// are queued, and the run then ends with an error naming each refused table and key.
void SelecionarDados(const TAposLocalizar& aposLocalizar = {});
// Queues Tabela's changed rows; returns the messages of the rows it refused.
QStringList ProcTable(const QString& Tabela, const QString& CampoChave,
                      const TAposLocalizar& aposLocalizar = {});
