/*
 * Helpers for the widget tests. grabWidget shows a widget if needed, renders it to an ARGB32 image
 * and, when given a name, saves it as a PNG under grabFolder. colorNear and pixelsNear compare
 * colours channel by channel. over blends a translucent colour onto a background, so a test can
 * work out the pixel it expects to see. textsWhole walks a widget tree and reports every shown
 * label or button too small for its text. The checks return gtest assertion results, so each
 * failure carries its own message.
 */
#include "WidgetProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace qv::test {

// The folder sits beside the executable's folder. It is created on each call (mkpath also succeeds
// when it already exists) and returned as an absolute path, so callers can join file names to it.
QString grabFolder()
{
    // Tests run with the build folder of their executable as the working directory.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../grabs"));
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

QImage grabWidget(QWidget &widget, const QString &name)
{
    // Showing the widget and processing events once lets pending layout and resize events run
    // before the grab; a widget that is already visible is grabbed as it stands.
    if (!widget.isVisible()) {
        widget.show();
        QApplication::processEvents();
    }
    // Converting to ARGB32 gives one fixed pixel format, so later pixelColor reads do not depend
    // on the format grab produced.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // An empty name grabs without writing a file. The save result is not checked, so a failed
    // write does not fail the test.
    if (!name.isEmpty())
        image.save(QDir(grabFolder()).filePath(name + QStringLiteral(".png")));
    return image;
}

::testing::AssertionResult textsWhole(QWidget &root)
{
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    // The root goes first, so its own text is checked along with every descendant that
    // findChildren found recursively.
    widgets.prepend(&root);
    QStringList cut;
    for (QWidget *w : widgets) {
        // isVisible is false for children of a hidden parent too, so a whole hidden subtree is
        // skipped.
        if (!w->isVisible())
            continue;
        QString text;
        bool whole = true;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            if (text.isEmpty())
                continue;
            // A wrapping label is judged by the height its text needs at its current width: a
            // label 100 wide and 20 tall whose text needs 34 at width 100 is cut. Other labels
            // compare widths only.
            whole = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                      : label->sizeHint().width() <= label->width();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = button->text();
            if (text.isEmpty())
                continue;
            whole = button->sizeHint().width() <= button->width();
        } else {
            // Widgets that are neither labels nor buttons have no text that is checked.
            continue;
        }
        // Each cut widget adds one entry such as: name "Open" 40x20 needs 52x20. The needed size
        // is always the size hint, even for a wrapping label.
        if (!whole)
            cut << QStringLiteral("%1 \"%2\" %3x%4 needs %5x%6")
                       .arg(w->objectName(), text)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(w->sizeHint().width())
                       .arg(w->sizeHint().height());
    }
    if (cut.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cut: " << cut.join(QStringLiteral("; ")).toStdString();
}

::testing::AssertionResult colorNear(const QColor &actual, const QColor &expected, int tolerance)
{
    // Absolute differences in red, green, blue and alpha order. The first one beyond the tolerance
    // fails: with tolerance 2, a red of 130 against 127 fails.
    const int d[] = {std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                     std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())};
    for (int v : d) {
        if (v > tolerance)
            return ::testing::AssertionFailure()
                   << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
                   << expected.name(QColor::HexArgb).toStdString();
    }
    return ::testing::AssertionSuccess();
}

QColor over(const QColor &top, const QColor &bottom)
{
    // Each channel is top times alpha plus bottom times one minus alpha, then rounded. Red 255 at
    // alpha 0.5 over red 0 gives 127.5, which lround makes 128. The result is opaque, and the
    // bottom's alpha is never read.
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1.0 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

int pixelsNear(const QImage &image, const QColor &color, int tolerance)
{
    int count = 0;
    // Every pixel is visited, so the cost grows with width times height. A difference equal to the
    // tolerance still counts.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= tolerance && std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                ++count;
        }
    return count;
}

} // namespace qv::test
