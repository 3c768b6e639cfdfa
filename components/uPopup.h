#pragma once
// TfPopup: base of the drop-down windows of TSmartEdit. Knows the control that made it and
// closes by its own rules: on Escape (where a form turns its key preview on) and, outside the
// search layout, when it stops being the active window. Closing only hides it; the control
// frees it in hidePopup.
#include <QPointer>
#include <QWidget>

class TSmartEdit;

class TfPopup : public QWidget {
    Q_OBJECT
public:
    explicit TfPopup(TSmartEdit* pWinControl, Qt::WindowFlags flags = {});

    QPointer<TSmartEdit> FWinControl;

    // True while one of the form's own handlers runs; its release must wait until then.
    bool EmUso() const { return FEmUso > 0; }

protected:
    // Marks the form as busy for the lifetime of a handler.
    class TEmUso {
    public:
        explicit TEmUso(TfPopup& form) : form_(form) { ++form_.FEmUso; }
        ~TEmUso() { --form_.FEmUso; }
        TEmUso(const TEmUso&) = delete;
        TEmUso& operator=(const TEmUso&) = delete;

    private:
        TfPopup& form_;
    };

    // Key preview: the form sees each key of its controls before they do.
    void AtivarKeyPreview();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormDeactivate();
    bool FormKeyPress(int key); // true: the key was consumed
    bool FechaAoDesativar() const;

    int FEmUso = 0;
    bool FKeyPreview = false;
};
