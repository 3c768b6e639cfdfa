#pragma once
// Test seam of the record apply: called between reading a key column's highest value and
// setting the generator to it, so a test can hold an apply there. Empty in the programs.
#include <QString>
#include <functional>

extern std::function<void(const QString& generator, const QString& value)>
    SincronizarBeforeGeneratorSet;
