#pragma once
// The branch server as a service: named from Dunmar.INI when it is created.
#include "service/Service.h"

class TVEXASyncDunmar : public TService {
public:
    TVEXASyncDunmar(); // runs ServiceCreate; its failure is reported and the defaults stay

private:
    void ServiceCreate();
};
