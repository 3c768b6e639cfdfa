#pragma once
// The engine's second step: for every admitted branch, connect to its branch server and
// deliver its pending queue entries one by one; delivered entries are deleted with their error
// rows, failures are recorded and the step goes on. aposAplicar runs between a branch's apply of
// an entry and the entry's delete (a test seam).
#include "uEntradaFila.h"

void EnviarDados(const TAposAplicar& aposAplicar = {});
