#pragma once

class QAbstractButton;
class QMessageBox;

namespace qv {

// Gives a message box the design system's look: the panel colours and Inter type, buttons in
// the ghost style, the destructive one (if any) in the destructive colours, the application's
// icon instead of the generic one, and room for a short message on one line. Follows the
// appearance while it is open.
void styleAlert(QMessageBox &box, QAbstractButton *destructive = nullptr);

} // namespace qv
