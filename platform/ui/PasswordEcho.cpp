#include "PasswordEcho.h"

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>

namespace {
// The application's style with "*" as the password character.
class TPasswordStarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

void SetPasswordEcho(QLineEdit* edit) {
    if (!dynamic_cast<TPasswordStarStyle*>(edit->style())) {
        // Owned by the edit; a widget does not own the style it is given.
        auto* style = new TPasswordStarStyle(QApplication::style()->name());
        style->setParent(edit);
        edit->setStyle(style);
    }
    edit->setEchoMode(QLineEdit::Password);
}
