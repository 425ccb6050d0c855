/*
 * Builds a screen's header bar. The row starts with the screen's padding and one stretch. title()
 * swaps that stretch for the title column, which takes stretch factor 1 and so still pushes the
 * trailing controls to the end. Because it inserts at index 0, controls added before a title keep
 * their place after it.
 */
#include "UI/ScreenHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qv {

ScreenHeader::ScreenHeader(const QMargins &padding, QWidget *parent)
    : FilledArea(Theme::ColorToken::bgPrimary, parent), m_row(new QHBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_row->setContentsMargins(padding);
    m_row->addStretch(1);
}

TextBlock *ScreenHeader::title()
{
    if (!m_titles) {
        m_titles = new QWidget(this);
        auto *column = new QVBoxLayout(m_titles);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // The block takes the flexible space's place: it reaches up to the controls.
        delete m_row->takeAt(0);
        m_row->insertWidget(0, m_titles, 1);
    }
    if (!m_title) {
        m_title = new TextBlock(20, QFont::Bold, Theme::ColorToken::textPrimary, m_titles);
        m_title->setWrapping(false);
        static_cast<QVBoxLayout *>(m_titles->layout())->insertWidget(0, m_title);
    }
    return m_title;
}

TextBlock *ScreenHeader::subtitle(bool wrapping)
{
    if (!m_subtitle) {
        // Made first so the column exists and the subtitle lands below the title.
        title();
        m_subtitle = new TextBlock(13, QFont::Normal, Theme::ColorToken::textSecondary, m_titles);
        m_subtitle->setWrapping(wrapping);
        m_titles->layout()->addWidget(m_subtitle);
    }
    return m_subtitle;
}

void ScreenHeader::addTrailing(QWidget *control)
{
    control->setParent(this);
    m_row->addWidget(control);
}

} // namespace qv
