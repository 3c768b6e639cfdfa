#include "ClientFixture.h"

void HeadquartersTest::ResetModules() {
    delete DMMatriz;
    DMMatriz = nullptr;
}
