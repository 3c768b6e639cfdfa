#pragma once
// Text helpers of the edit controls: character filters and the display form of numbers.
#include <QString>

// The decimal digits of the text, in their order.
QString SomenteDigitos(const QString& texto);
// The decimal digits, commas and signs of the text, in their order.
QString SomenteNumeros(const QString& texto);

// Number in a display pattern: "0" a digit always written, "#" a digit written when needed,
// "," (before the point) thousands grouping, "." the decimal point; other characters are copied.
// Shown with "." for thousands and "," for decimals; an empty pattern gives the general form
// (at most 15 significant digits).
QString FormatarNumero(const QString& padrao, double valor);
