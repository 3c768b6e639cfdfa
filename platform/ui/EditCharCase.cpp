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
        if (charCase_ == TEditCharCase::ecUpperCase)
            input = QLocale().toUpper(input);
        else if (charCase_ == TEditCharCase::ecLowerCase)
            input = QLocale().toLower(input);
        return Acceptable;
    }

private:
    TEditCharCase charCase_;
};
} // namespace

void SetEditCharCase(QLineEdit* edit, TEditCharCase charCase) {
    const QValidator* old = edit->validator();
    edit->setValidator(
        charCase == TEditCharCase::ecNormal ? nullptr : new TCharCaseValidator(charCase, edit));
    if (old && old->parent() == edit)
        delete old;
}
