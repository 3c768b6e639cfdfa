/*
 * The base of the frameless tool windows that drop down from a TSmartEdit. It closes on Escape
 * when key preview is on, and on losing activation unless the control is in the search layout. In
 * either of those two close paths, the control's enableButton2 is called after closing. Each
 * handler runs inside a TEmUso guard, and errors from handlers are shown rather than thrown.
 */
#include "uPopup.h"
#include "uSmartEdit.h"
#include "ui/Guarded.h"

#include <QKeyEvent>

TfPopup::TfPopup(TSmartEdit* pWinControl, Qt::WindowFlags flags)
    : QWidget(nullptr, Qt::Tool | flags), FWinControl(pWinControl) {
    setObjectName(QStringLiteral("fPopup"));
    setWindowTitle(QStringLiteral("fPopup"));
    setProperty("Tag", 1);
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPointSize(8);
    setFont(fonte);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(193, 135);
}

void TfPopup::AtivarKeyPreview() {
    // Only children that exist now get the filter, so this is called after the widgets are built.
    FKeyPreview = true;
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

bool TfPopup::FechaAoDesativar() const {
    // Search-layout popups stay open when they lose activation.
    return FWinControl && FWinControl->LayoutEdit() != TLayoutEdit::leSearch;
}

void TfPopup::FormDeactivate() {
    if (!FechaAoDesativar())
        return;
    if (isVisible())
        close();
    FWinControl->enableButton2();
}

bool TfPopup::FormKeyPress(int key) {
    if (key != Qt::Key_Escape)
        return false;
    close();
    return true;
}

bool TfPopup::eventFilter(QObject* watched, QEvent* event) {
    if (FKeyPreview && event->type() == QEvent::KeyPress) {
        TEmUso emUso(*this);
        try {
            // Escape from any child closes the popup and is consumed. Other keys continue to their
            // control.
            if (FormKeyPress(static_cast<QKeyEvent*>(event)->key()))
                return true;
        } catch (...) {
            ShowCurrentException();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfPopup::keyPressEvent(QKeyEvent* event) {
    if (FKeyPreview) {
        TEmUso emUso(*this);
        if (FormKeyPress(event->key()))
            return;
    }
    QWidget::keyPressEvent(event);
}

void TfPopup::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only the loss of activation is handled, not its gain.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        TEmUso emUso(*this);
        try {
            FormDeactivate();
        } catch (...) {
            ShowCurrentException();
        }
    }
}

void TfPopup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A form hidden while active loses its activation; the window system may tell it later
    // or not at all, so the control hears of it here.
    if (FechaAoDesativar())
        FWinControl->enableButton2();
}
