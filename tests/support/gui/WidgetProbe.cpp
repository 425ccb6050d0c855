#include "WidgetProbe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace qv::test {

QString grabFolder()
{
    // Tests run with the build folder of their executable as the working directory.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../grabs"));
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

QImage grabWidget(QWidget &widget, const QString &name)
{
    if (!widget.isVisible()) {
        widget.show();
        QApplication::processEvents();
    }
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (!name.isEmpty())
        image.save(QDir(grabFolder()).filePath(name + QStringLiteral(".png")));
    return image;
}

::testing::AssertionResult colorNear(const QColor &actual, const QColor &expected, int tolerance)
{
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
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1.0 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

int pixelsNear(const QImage &image, const QColor &color, int tolerance)
{
    int count = 0;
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
