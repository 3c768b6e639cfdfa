#pragma once
// The engine's second step: for every admitted branch, take the branch's lease, connect to its
// branch server and deliver its pending queue entries one by one; delivered entries are deleted
// with their error rows, failures are recorded and the step goes on. A branch leased by another
// sender (an engine or a monitor) is skipped and nothing is recorded for it; a branch whose
// lease is lost during the exchange, or whose connection breaks, keeps its remaining entries as
// they were (a broken connection gets one connection error). Test seams: antesAplicar runs once
// the entry's record is built, just before the branch applies it; aposAplicar between the
// branch's apply and the entry's delete. progresso hears of each branch as its connection
// begins (Total -1) and of its entries as they go: Enviadas of Total.
#include "uEntradaFila.h"

#include <functional>

using TProgressoEnvio = std::function<void(int FilCod, int Enviadas, int Total)>;

void EnviarDados(const TAposAplicar& aposAplicar = {}, const TAntesAplicar& antesAplicar = {},
                 const TProgressoEnvio& progresso = {});
