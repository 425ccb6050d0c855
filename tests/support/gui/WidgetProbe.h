#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace qv::test {

// A widget rendered at scale 1 (shown offscreen first, so layouts have run), saved as a PNG
// in the build folder's "grabs" directory for a person to look at.
QImage grabWidget(QWidget &widget, const QString &name);

// Every channel (alpha included) within ±tolerance.
::testing::AssertionResult colorNear(const QColor &actual, const QColor &expected, int tolerance = 2);

// A colour painted over an opaque background at its own alpha, as the screen shows it.
QColor over(const QColor &top, const QColor &bottom);

// How many pixels of the image are within ±tolerance of the colour (alpha ignored).
int pixelsNear(const QImage &image, const QColor &color, int tolerance);

// Every shown label and button under `root` (the root too) has the room its text needs: a
// button or a label on one line is at least as wide as its size hint, a wrapping label at least
// as tall as its text at its width. A failure names each widget and its text.
::testing::AssertionResult textsWhole(QWidget &root);

// Where the widget tests save their grabs.
QString grabFolder();

} // namespace qv::test
