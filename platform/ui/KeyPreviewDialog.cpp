/*
 * A dialog base that sees key presses before its chosen controls do. PreviewKeys makes the dialog
 * the event filter of each control. eventFilter hands each key press to the subclass's
 * PreviewKeyPress and swallows it when that returns true or throws. keyPressEvent consumes Enter,
 * Return and Esc so that QDialog neither accepts nor rejects.
 */
#include "KeyPreviewDialog.h"
#include "ui/Guarded.h"

#include <QKeyEvent>

TKeyPreviewDialog::TKeyPreviewDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {}

void TKeyPreviewDialog::PreviewKeys(std::initializer_list<QWidget*> controls) {
    for (QWidget* w : controls)
        w->installEventFilter(this);
}

void TKeyPreviewDialog::FocusNextControl(QWidget* control) {
    // Goes once around the focus chain and stops on returning to control. It picks the first
    // widget of this dialog that takes Tab focus, is enabled and would be visible; if none
    // qualifies, the focus stays where it is.
    for (QWidget* w = control->nextInFocusChain(); w && w != control; w = w->nextInFocusChain())
        if (w->window() == this && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(this)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
}

bool TKeyPreviewDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        try {
            if (PreviewKeyPress(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
                return true;
        } catch (...) {
            ShowCurrentException();
            // After an error the key is swallowed, so the control does not act on it as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TKeyPreviewDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
