#pragma once

#include <QFont>
#include <QList>

class QObject;

namespace qv {

// Draws a line of sample text (Latin, Cyrillic, digits) in each font into a small image, one
// font per turn of the event loop, a few milliseconds apart: the first paint of a screen then
// finds its fonts matched and loaded, the shaper ready and the common glyphs rasterized,
// instead of doing all of it in one long turn. Stops when `context` is gone.
void warmUpFontsInSteps(QObject *context, QList<QFont> fonts);

} // namespace qv
