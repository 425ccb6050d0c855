#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

namespace qv {

// Binds a view model's presented flag to one dialog of a view: the dialog opens when the flag
// rises, closes without an answer when the flag is lowered elsewhere, and its own close lowers
// the flag. It lives with the view that shows the dialog (its parent); a dialog that closes
// after it is gone changes nothing.
class PresentedDialog : public QObject {
public:
    // Reported by the view, once, when its dialog has closed. It lowers the flag and returns
    // true when the close is the user's (a choice, a cancel, Escape) and its answer is to be
    // carried out; false when the dialog closed because the flag was lowered elsewhere, or
    // after the binding is gone.
    using Closed = std::function<bool()>;

    struct Binding {
        // The flag.
        std::function<bool()> isPresented = {};
        // Lowers the flag.
        std::function<void()> clear = {};
        // Builds and opens the dialog, which reports its close through the given Closed. Null
        // when it cannot be shown yet: the next change of the flag's signal tries again.
        std::function<QDialog *(const Closed &closed)> open = {};
        // Optional: a change of the flag's signal while the dialog is open and the flag raised.
        std::function<void(QDialog &dialog)> refresh = {};
        // Optional: how the dialog is closed when the flag is lowered elsewhere (reject() if
        // not given).
        std::function<void(QDialog &dialog)> dismiss = {};
    };

    // Follows every `changed` of `model` and looks at the flag once at once.
    template <typename Model, typename Signal>
    PresentedDialog(const Model *model, Signal changed, Binding binding, QObject *parent)
        : QObject(parent), m_binding(std::move(binding))
    {
        connect(model, changed, this, &PresentedDialog::sync);
        sync();
    }

    // The open dialog, or null.
    QDialog *dialog() const { return m_dialog; }
    // Opens, refreshes or closes the dialog as the flag says.
    void sync();

private:
    bool closed(quint64 opening);

    Binding m_binding;
    QPointer<QDialog> m_dialog;
    bool m_open = false;
    // Numbers the openings, so a close reported for an earlier dialog changes nothing.
    quint64 m_opening = 0;
};

} // namespace qv
