#pragma once
// The engine's first step: queue one unsent ENVIO entry per changed corporate row and branch,
// then reset the row's VREG, in one transaction pair (sync and corporate) per row and branch.
#include <QString>

void SelecionarDados();
void ProcTable(const QString& Tabela, const QString& CampoChave);
