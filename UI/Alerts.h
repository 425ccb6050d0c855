#pragma once

#include <functional>

class QAbstractButton;
class QMessageBox;
class QString;
class QWidget;

namespace qv {

class Localization;

// Gives a message box the design system's look: the panel colours and Inter type, buttons in
// the ghost style, the destructive one (if any) in the destructive colours, the application's
// icon instead of the generic one, and room for a short message on one line. Follows the
// appearance while it is open.
void styleAlert(QMessageBox &box, QAbstractButton *destructive = nullptr);

// The alert of a failed library operation, opened window-modal over `parent`: a warning titled
// "Ошибка библиотеки" with the message and one "OK" button (the cancel role), in the design
// system's look; the alert is named `<name>Alert` and its button `<name>OK`. It deletes itself
// when closed; `closed` runs then, however it closed. A later message is set with
// setAlertMessage.
QMessageBox *openLibraryErrorAlert(QWidget *parent, const Localization &loc, const QString &name,
                                   const QString &message, std::function<void()> closed);
// The alert's message, shown exactly as written (never read as markup).
void setAlertMessage(QMessageBox &box, const QString &message);

} // namespace qv
