/*
 * Maps the screens' symbol names to code points of the "Material Icons" font and draws each one as
 * a single text glyph. codePoint builds a name-to-code-point hash from kSymbols on its first call.
 * width and draw look names up through it and use font() for the size, so an unknown name measures
 * 0 and draws nothing. icon wraps a name in SymbolIconEngine, which paints through draw at
 * whatever size Qt asks for and makes pixmaps by painting onto a transparent one.
 */
#include "UI/Icons.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cmath>

namespace qv::Icons {

namespace {

// One symbol name and the code point of its glyph in the icon font.
struct Entry {
    const char *symbol;
    char32_t codePoint;
};

// The one list of known symbols; symbolNames returns them in this order. A repeated name would
// appear twice in symbolNames, while the hash keeps only its later code point.
constexpr Entry kSymbols[] = {
    {"plus", 0xE145},
    {"square.and.arrow.down", 0xE2C4},
    {"magnifyingglass", 0xE8B6},
    {"folder", 0xE2C8},
    {"folder.fill", 0xE2C7},
    {"trash", 0xE872},
    {"xmark", 0xE5CD},
    {"arrow.triangle.2.circlepath", 0xE627},
    {"music.note.list", 0xE03D},
    {"music.note", 0xE405},
    {"play.fill", 0xE037},
    {"pause.fill", 0xE034},
    {"stop.fill", 0xE047},
    {"stop.circle", 0xEF71},
    {"backward.end.fill", 0xE045},
    {"forward.end.fill", 0xE044},
    {"repeat", 0xE040},
    {"shuffle", 0xE043},
    {"speaker.fill", 0xE04E},
    {"speaker.wave.3.fill", 0xE050},
    {"tag", 0xF05B},
    {"checkmark", 0xE5CA},
    {"checkmark.circle", 0xE92D},
    {"checkmark.circle.fill", 0xE86C},
    {"circle", 0xE836},
    {"checkmark.seal", 0xEF76},
    {"doc.on.doc", 0xE14D},
    {"gearshape", 0xE8B8},
    {"chevron.right", 0xE5CC},
    {"arrow.right.circle", 0xEAAA},
    {"pencil", 0xE3C9},
    {"photo.on.rectangle.angled", 0xE413},
    {"square.dashed", 0xE3C2},
    {"star", 0xE83A},
    {"clock", 0xE8B5},
    {"metronome", 0xE425},
    {"speedometer", 0xE9E4},
    {"waveform", 0xE1B8},
};

// Material glyphs sit in a square em box with some air around them; at 1.15 times the size
// they match the visual weight of the symbols the layouts were measured with.
constexpr qreal kScale = 1.15;

// fromUcs4 turns any char32_t, including one above the 16-bit range, into a valid QString.
QString glyphText(char32_t cp)
{
    return QString::fromUcs4(&cp, 1);
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, std::optional<QColor> color) : m_symbol(std::move(symbol)), m_color(color) {}

    // A fixed colour is used when one was given, otherwise the palette's text colour. The Disabled
    // mode overrides both with the disabled text colour. The size is the height divided by kScale
    // because font() multiplies by it again, so the glyph fills the rect's height: a 23-pixel rect
    // gives 20, which becomes a 23-pixel font.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = m_color.value_or(QApplication::palette().color(QPalette::Text));
        if (mode == QIcon::Disabled)
            c = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        draw(*painter, rect, m_symbol, rect.height() / kScale, c);
    }

    // The fill leaves everything but the glyph transparent; `state` is passed on, but paint
    // ignores it.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // The copy keeps the same name and colour, so a detached QIcon paints the same symbol.
    QIconEngine *clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

private:
    QString m_symbol;
    std::optional<QColor> m_color;
};

} // namespace

std::optional<char32_t> codePoint(const QString &symbol)
{
    // Built once, on the first call; later calls only look up the name.
    static const QHash<QString, char32_t> map = [] {
        QHash<QString, char32_t> m;
        for (const Entry &e : kSymbols)
            m.insert(QString::fromLatin1(e.symbol), e.codePoint);
        return m;
    }();
    // The lookup matches the exact name; any other spelling gives nullopt.
    const auto it = map.constFind(symbol);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

QList<QString> symbolNames()
{
    QList<QString> names;
    for (const Entry &e : kSymbols)
        names << QString::fromLatin1(e.symbol);
    return names;
}

// The pixel size is size × 1.15, rounded and never below 1: 12 gives 14 px, and 0 gives 1.
QFont font(qreal size)
{
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(std::max(1, int(std::lround(size * kScale))));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

qreal width(const QString &symbol, qreal size)
{
    const auto cp = codePoint(symbol);
    if (!cp)
        return 0;
    // Measured with the same scaled font draw uses, so the width matches the painted glyph.
    return QFontMetricsF(font(size)).horizontalAdvance(glyphText(*cp));
}

void draw(QPainter &painter, const QRectF &rect, const QString &symbol, qreal size, const QColor &color)
{
    const auto cp = codePoint(symbol);
    if (!cp)
        return;
    // save/restore keeps the caller's font, pen and hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(size));
    painter.setPen(color);
    // Centred in `rect`; a glyph larger than the rect spills past its edges.
    painter.drawText(rect, Qt::AlignCenter, glyphText(*cp));
    painter.restore();
}

QIcon icon(const QString &symbol, std::optional<QColor> color)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(symbol, color));
}

} // namespace qv::Icons
