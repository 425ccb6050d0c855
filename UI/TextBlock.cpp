/*
 * Lays out and paints a one-font text, either as one elided line or wrapped at the widget's width.
 * Wrapping runs the same QTextLayout pass on the slash-joined text in three places: measure for
 * heightForWidth and lineCount, lines for the per-line strings, and paintEvent for drawing.
 * Because all three match, the height a layout reserves is the height that gets painted.
 */
#include "UI/TextBlock.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace qv {

TextBlock::TextBlock(qreal px, QFont::Weight weight, Theme::ColorToken color, QWidget *parent)
    : QWidget(parent), m_font(Theme::font(px, weight)), m_color(color)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace {

// The text as laid out on wrapping lines: a slash between two words ("WAV/FLAC/AIFF") joins
// them, so a list of names never breaks after one of its slashes.
QString joinedAtSlashes(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // Only a slash with a non-space character on both sides gets the joiner, so "a / b" and a
        // leading "/x" are left unchanged.
        if (text[i] == u'/' && i > 0 && i + 1 < text.size() && !text[i - 1].isSpace() && !text[i + 1].isSpace())
            out += QChar(0x2060); // word joiner
    }
    return out;
}

} // namespace

void TextBlock::setText(const QString &text)
{
    // Equal text returns early to spare a relayout; updateGeometry is needed because both the size
    // hint and height-for-width depend on the text.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void TextBlock::setWrapping(bool wrapping)
{
    m_wrapping = wrapping;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrapping);
    // A one-line block gets a fixed vertical policy, so a layout keeps it at exactly one line
    // height.
    policy.setVerticalPolicy(wrapping ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

int TextBlock::lineHeight() const
{
    return int(std::ceil(QFontMetricsF(m_font).height()));
}

qreal TextBlock::naturalWidth() const
{
    return QFontMetricsF(m_font).horizontalAdvance(m_text);
}

std::pair<int, int> TextBlock::measure(qreal width) const
{
    // Empty text still reserves one line, so an empty block does not collapse to zero height.
    if (m_text.isEmpty())
        return {lineHeight(), 1};
    QTextLayout layout(joinedAtSlashes(m_text), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // At a narrow width the break-anywhere mode splits a long word, such as a path, instead of
        // letting it run past the edge.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    // The height is rounded up so the last line is never clipped: three lines of 15.6 give 46.8,
    // then 47. At least one line is reported.
    return {int(std::ceil(y)), std::max(lines, 1)};
}

int TextBlock::heightForWidth(int width) const
{
    if (!m_wrapping)
        return lineHeight();
    return measure(width).first;
}

int TextBlock::lineCount() const
{
    return m_wrapping ? measure(width()).second : 1;
}

QStringList TextBlock::lines() const
{
    if (!m_wrapping)
        return {shownText()};
    const QString laidOut = joinedAtSlashes(m_text);
    QTextLayout layout(laidOut, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width()));
        // Line offsets index the laid-out text, so the slice is taken from it before its word
        // joiners are removed.
        out << laidOut.mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
    layout.endLayout();
    return out;
}

QString TextBlock::shownText() const
{
    if (m_wrapping)
        return m_text;
    return QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width());
}

QSize TextBlock::sizeHint() const
{
    const int w = int(std::ceil(naturalWidth()));
    return QSize(w, lineHeight());
}

QSize TextBlock::minimumSizeHint() const
{
    // Both kinds may be narrowed: a wrapping one grows downwards, a one-line one is elided.
    return QSize(std::min(int(std::ceil(naturalWidth())), 40), lineHeight());
}

void TextBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(Theme::color(m_color));
    p.setFont(m_font);
    if (!m_wrapping) {
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
        return;
    }
    QTextLayout layout(joinedAtSlashes(m_text), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width()));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Drawn from the top-left corner, with lines placed exactly as in measure, so they fit the
    // height heightForWidth returned.
    layout.draw(&p, QPointF(0, 0));
}

} // namespace qv
