/*
 * sync drives the dialog from the flag: it opens the dialog when the flag rises, refreshes it
 * while open, and dismisses it when the flag drops. Each opening gets a number, which its Closed
 * captures; closed accepts only the current number and then lowers the flag through clear.
 */
#include "UI/PresentedDialog.h"

#include <utility>

namespace qv {

void PresentedDialog::sync()
{
    if (m_binding.isPresented()) {
        if (m_open) {
            if (m_binding.refresh && m_dialog)
                m_binding.refresh(*m_dialog);
            return;
        }
        m_open = true;
        const quint64 opening = ++m_opening;
        QPointer<PresentedDialog> self(this);
        // The QPointer makes a close reported after this object is gone return false.
        QDialog *dialog = m_binding.open([self, opening] { return self && self->closed(opening); });
        if (!self || opening != m_opening || !m_open)
            return; // already closed again while it opened
        // A null dialog resets the open state, so the next signal tries to open again.
        if (!dialog)
            m_open = false;
        m_dialog = dialog;
        return;
    }
    if (!m_open)
        return;
    // Lowered elsewhere: the dialog closes without an answer.
    m_open = false;
    // m_dialog and m_open are cleared before dismissing, so a Closed reported during dismiss
    // returns false.
    QDialog *dialog = std::exchange(m_dialog, nullptr);
    if (!dialog)
        return;
    if (m_binding.dismiss)
        m_binding.dismiss(*dialog);
    else
        dialog->reject();
}

bool PresentedDialog::closed(quint64 opening)
{
    // A stale opening, or a second report for the same one, changes nothing.
    if (opening != m_opening || !m_open)
        return false;
    m_open = false;
    m_dialog = nullptr;
    m_binding.clear();
    return true;
}

} // namespace qv
