#pragma once

#include "UI/TextBlock.h"

#include <QString>

class QScrollArea;
class QStackedWidget;
class QWidget;

namespace qv {

// A list screen's body: its empty state (the badge, a title and a subtitle, centred) and its
// scrolled list, in one stack with the empty state first. The object names are
// "<name>EmptyState" and "<name>Scroll"; the caller fills the texts and the list.
struct EmptyStateStack {
    QStackedWidget *stack = nullptr;
    QWidget *empty = nullptr;
    TextBlock *title = nullptr;
    TextBlock *subtitle = nullptr;
    QScrollArea *scroll = nullptr;
};
EmptyStateStack makeEmptyStateStack(QWidget *owner, QWidget *badge, const QString &name);

} // namespace qv
