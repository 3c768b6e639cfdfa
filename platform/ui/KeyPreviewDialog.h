#pragma once
// Base of the dialogs whose form sees every key before its controls (key preview): a key
// pressed in a control put under preview reaches PreviewKeyPress first, which may swallow it.
// Enter and Esc do nothing by themselves (no default button, no reject): only the handlers
// decide what they do.
#include <QDialog>
#include <initializer_list>

class QKeyEvent;

class TKeyPreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit TKeyPreviewDialog(QWidget* parent = nullptr);

protected:
    // Puts controls under preview. Only controls that take the focus belong here, not their
    // containers, which would see again the keys their children ignore.
    void PreviewKeys(std::initializer_list<QWidget*> controls);
    // A key going down in a control under preview; true swallows it. An error raised here goes
    // to the default error display.
    virtual bool PreviewKeyPress(QWidget* control, QKeyEvent* event) = 0;
    // Focuses the next control after `control` in tab order that can take the focus.
    void FocusNextControl(QWidget* control);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
