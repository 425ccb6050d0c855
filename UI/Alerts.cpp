/*
 * Styles Qt message boxes from the theme tokens and opens the library-error alert. alertStyleSheet
 * turns the current token colours into one style sheet. styleAlert applies that sheet together
 * with the bundled icon and applies it again on each appearance change; a property marks the
 * destructive button for the sheet. openLibraryErrorAlert builds a self-deleting warning box, sets
 * its message through setAlertMessage and styles it before opening it.
 */
#include "UI/Alerts.h"

#include "UI/ChangeEvents.h"
#include "Core/Localization/Localization.h"
#include "UI/Appearance.h"
#include "UI/Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QStyle>

namespace qv {

namespace {

// Qt style-sheet colour with the alpha written as a fraction to three places: QColor(255, 0, 0,
// 128) gives "rgba(255, 0, 0, 0.502)", since 128/255 ≈ 0.50196.
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// Built from the tokens on every call, so it reflects the appearance in force at that moment. The
// first arg call fills %1 to %9. The markers left, %10 to %12, are then the lowest, so they take
// the second call's three arguments in order.
QString alertStyleSheet()
{
    using namespace Theme;
    const QColor red = Colors::destructive();
    return QStringLiteral(
               "QMessageBox { background: %1; }"
               "QMessageBox QLabel { color: %2; font-family: \"Inter\"; font-size: 13px; }"
               "QLabel#qt_msgbox_label { font-weight: 600; }"
               "QLabel#qt_msgbox_informativelabel { color: %3; min-width: 320px; }"
               "QMessageBox QPushButton { color: %2; background: %4; border: 1px solid %5; border-radius: 9px;"
               " padding: 7px 14px; font-family: \"Inter\"; font-size: 13px; font-weight: 500; }"
               "QMessageBox QPushButton:pressed { background: %6; border-color: %7; }"
               "QMessageBox QPushButton:focus { border-color: %8; }"
               "QMessageBox QPushButton[destructive=\"true\"] { color: %9; background: %10; border-color: %11; }"
               "QMessageBox QPushButton[destructive=\"true\"]:pressed { background: %12; }")
        .arg(css(Colors::bgSecondary()), css(Colors::textPrimary()), css(Colors::textSecondary()),
             css(withOpacity(Colors::bgSecondary(), 0.6)), css(Colors::border()), css(Colors::bgHover()),
             css(Colors::borderStrong()), css(Colors::accentPrimary()), css(red))
        .arg(css(withOpacity(red, 0.06)), css(withOpacity(red, 0.45)), css(withOpacity(red, 0.16)));
}

} // namespace

void styleAlert(QMessageBox &box, QAbstractButton *destructive)
{
    const QImage icon = Theme::bundledImage(QStringLiteral("AppIcon"));
    // Without the bundled image the box keeps whatever icon it already has.
    if (!icon.isNull())
        box.setIconPixmap(QPixmap::fromImage(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // The property is set before the sheet is applied, so the [destructive="true"] rules already
    // match when Qt polishes the button.
    if (destructive)
        destructive->setProperty("destructive", true);
    box.setStyleSheet(alertStyleSheet());
    // The box is the connection's context, so the reaction stops when the box is destroyed.
    onAppearanceChange(&box, [&box] {
        // Setting a sheet changes the palette again: only a sheet that differs is set.
        const QString sheet = alertStyleSheet();
        if (box.styleSheet() != sheet)
            box.setStyleSheet(sheet);
    });
}

QMessageBox *openLibraryErrorAlert(QWidget *parent, const Localization &loc, const QString &name,
                                   const QString &message, std::function<void()> closed)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(name + QStringLiteral("Alert"));
    // The returned pointer must not be used once the box has closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    const QString title = loc.text(QStringLiteral("Ошибка библиотеки"));
    box->setWindowTitle(title);
    box->setText(title);
    setAlertMessage(*box, message);
    // This is the only button. It is made both default and escape button below, so Enter and
    // Escape both close the box through it.
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    ok->setObjectName(name + QStringLiteral("OK"));
    styleAlert(*box);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // finished is emitted however the box closes. The callback is moved into the lambda, which
    // lives as long as the connection, that is, as long as the box.
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    // open() shows the box window-modal and returns at once; the outcome arrives only through
    // finished.
    box->open();
    return box;
}

// setInformativeText creates the informative label, so it can only be looked up afterwards.
// Switching it to plain text stops characters such as < and & from being read as markup.
void setAlertMessage(QMessageBox &box, const QString &message)
{
    box.setInformativeText(message);
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

} // namespace qv
