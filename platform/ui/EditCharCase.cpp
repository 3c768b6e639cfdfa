/*
 * Keeps a line edit's text in one letter case. SetEditCharCase gives the edit a validator, as its
 * child, whose validate rewrites the whole input through ConvertCharCase, using the default
 * locale's case rules.
 */
#include "EditCharCase.h"

#include <QLineEdit>
#include <QLocale>
#include <QValidator>

namespace {
// Converts the input as it is typed, so the edit sees one change per key.
class TCharCaseValidator : public QValidator {
public:
    TCharCaseValidator(TEditCharCase charCase, QObject* parent)
        : QValidator(parent), charCase_(charCase) {}

    State validate(QString& input, int&) const override {
        input = ConvertCharCase(input, charCase_);
        return Acceptable;
    }

private:
    TEditCharCase charCase_;
};
} // namespace

QString ConvertCharCase(const QString& text, TEditCharCase charCase) {
    switch (charCase) {
    case TEditCharCase::ecUpperCase:
        return QLocale().toUpper(text);
    case TEditCharCase::ecLowerCase:
        return QLocale().toLower(text);
    case TEditCharCase::ecNormal:
        break;
    }
    return text;
}

void SetEditCharCase(QLineEdit* edit, TEditCharCase charCase) {
    const QValidator* old = edit->validator();
    edit->setValidator(
        charCase == TEditCharCase::ecNormal ? nullptr : new TCharCaseValidator(charCase, edit));
    // setValidator has already switched the edit to the new validator. Only an old validator that
    // is the edit's child is deleted; one owned elsewhere stays with its owner.
    if (old && old->parent() == edit)
        delete old;
}
