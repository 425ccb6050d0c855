/*
 * Builds a list screen's two-page stack: page 0 is the empty state, with the badge, title and
 * subtitle centred between equal stretches, and page 1 is a frameless area that scrolls only
 * vertically. Only the stack is created with the owner as parent; the other widgets take their
 * parent as they are added to a layout or to the stack.
 */
#include "UI/EmptyStateStack.h"

#include "UI/FilledArea.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qv {

EmptyStateStack makeEmptyStateStack(QWidget *owner, QWidget *badge, const QString &name)
{
    EmptyStateStack parts;
    parts.stack = new QStackedWidget(owner);
    auto *empty = new FilledArea(Theme::ColorToken::bgBase);
    empty->setObjectName(name + QStringLiteral("EmptyState"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(14);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(badge, 0, Qt::AlignHCenter);
    parts.title = new TextBlock(16, QFont::Bold, Theme::ColorToken::textPrimary);
    parts.title->setWrapping(false);
    parts.subtitle = new TextBlock(13, QFont::Normal, Theme::ColorToken::textSecondary);
    parts.subtitle->setWrapping(false);
    emptyLayout->addWidget(parts.title, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(parts.subtitle, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    parts.stack->addWidget(empty);
    parts.empty = empty;

    parts.scroll = new QScrollArea;
    parts.scroll->setObjectName(name + QStringLiteral("Scroll"));
    parts.scroll->setFrameShape(QFrame::NoFrame);
    // Resizable so the list is kept to the viewport's width, since the horizontal bar is always
    // off.
    parts.scroll->setWidgetResizable(true);
    parts.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    parts.scroll->viewport()->setAutoFillBackground(false);
    parts.stack->addWidget(parts.scroll);
    return parts;
}

} // namespace qv
