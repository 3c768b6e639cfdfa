#pragma once
// Text helpers of the edit controls: character filters and the display form of numbers.
#include <QString>

// The decimal digits of the text, in their order.
QString SomenteDigitos(const QString& texto);
// The decimal digits, commas and signs of the text, in their order.
QString SomenteNumeros(const QString& texto);

// Number in a display pattern: "0" a digit always written, "#" a digit written when needed,
// "," (before the point) thousands grouping, "." the decimal point, "E+00"/"E-00" an exponent;
// text in quotes and other characters are copied. Sections "positive;negative;zero": the
// negative one shows the value without its sign, the zero one a value that shows no digit
// but 0. Shown with "." for thousands and "," for decimals; an empty pattern gives the general
// form: the shortest digits that read back as the same number, without an exponent.
QString FormatarNumero(const QString& padrao, double valor);
