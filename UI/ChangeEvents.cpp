#include "UI/ChangeEvents.h"

#include "UI/Appearance.h"

#include <QEvent>
#include <QWidget>

namespace qv {

namespace {

// Watches one widget for one type of event; a child of the widget, so it goes with it.
class ChangeWatcher : public QObject {
public:
    ChangeWatcher(QWidget *widget, QEvent::Type type, std::function<void()> react)
        : QObject(widget), m_type(type), m_react(std::move(react))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == m_type && watched == parent())
            m_react();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_react;
};

} // namespace

void onLanguageChange(QWidget *widget, std::function<void()> react)
{
    new ChangeWatcher(widget, QEvent::LanguageChange, std::move(react));
}

void onAppearanceChange(QWidget *widget, std::function<void()> react)
{
    // Not on the palette event: a widget with a style sheet (the plain line edits) keeps its
    // own palette and is sent none.
    QObject::connect(&Appearance::shared(), &Appearance::changed, widget, std::move(react));
}

} // namespace qv
