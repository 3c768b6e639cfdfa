/*
 * Deletes both global module instances and nulls each pointer, so the next test starts without
 * them.
 */
#include "ClientFixture.h"
#include "uDMVEXACorp.h"

void HeadquartersTest::ResetModules() {
    delete DMMatriz;
    DMMatriz = nullptr;
    delete DMVEXACorp;
    DMVEXACorp = nullptr;
}
