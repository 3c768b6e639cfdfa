#pragma once
// Qt does not let exceptions cross its event loop: every handler connected to a signal goes
// through guarded(), which hands an uncaught error to the application's default error display
// and leaves the window usable. TButtonBusy keeps a button disabled while its handler runs.
#include <QAbstractButton>
#include <QPointer>
#include <concepts>
#include <exception>
#include <utility>

// Shows the current exception through the default error display (inside a catch block).
void ShowCurrentException() noexcept;

template <class F> auto guarded(F handler) {
    return [handler = std::move(handler)]<class... A>(
        A && ... args) mutable requires std::invocable<F&, A...> {
        try {
            std::invoke(handler, std::forward<A>(args)...);
        } catch (...) {
            ShowCurrentException();
        }
    };
}

// Disables a button for its lifetime and enables it again on every way out.
class TButtonBusy {
public:
    explicit TButtonBusy(QAbstractButton* button) : button_(button) {
        if (button_)
            button_->setEnabled(false);
    }
    ~TButtonBusy() {
        if (button_)
            button_->setEnabled(true);
    }
    TButtonBusy(const TButtonBusy&) = delete;
    TButtonBusy& operator=(const TButtonBusy&) = delete;

private:
    QPointer<QAbstractButton> button_;
};
