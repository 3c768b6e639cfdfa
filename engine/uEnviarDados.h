#pragma once
// The engine's second step: for every admitted branch, connect to its branch server and
// deliver its pending queue entries one by one; delivered entries are deleted with their error
// rows, failures are recorded and the step goes on. An entry is sent only while this sender
// holds its claim, so no other sender has an exchange of it in flight at the same time; an entry
// claimed elsewhere is skipped. A branch whose connection breaks gets one connection error and
// keeps its remaining entries as they were. Test seams: antesAplicar runs once the entry's
// record is built, just before the branch applies it; aposAplicar between the branch's apply
// and the entry's delete.
#include "uEntradaFila.h"

void EnviarDados(const TAposAplicar& aposAplicar = {}, const TAposAplicar& antesAplicar = {});
