#pragma once
// Character case of an edit control: typed text is kept as typed, in upper case or in lower
// case.
#include <QString>

class QLineEdit;

enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// The text in the given case.
QString ConvertCharCase(const QString& text, TEditCharCase charCase);

// Converts what the user types from now on (replaces the edit's validator).
void SetEditCharCase(QLineEdit* edit, TEditCharCase charCase);
