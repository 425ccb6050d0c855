#include "Features/Main/MainLayoutSlots.h"

#include "UI/Theme.h"

#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

namespace qv::MainLayoutSlots {
namespace {

// Holds a slot's place until its screen is built: the slot's name in muted text, and for the
// library a search field and the folder it shows, so the layout's rules can be exercised.
class SlotPlaceholder : public QWidget {
public:
    SlotPlaceholder(const QString &name, QWidget *parent) : QWidget(parent), m_name(name)
    {
        setObjectName(QStringLiteral("placeholder.") + name);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(Theme::font(12, QFont::Medium));
        p.setPen(Theme::Colors::textMuted());
        QString caption = m_name;
        const QVariant folder = property("filterFolder");
        if (folder.isValid())
            caption += QStringLiteral("\n") + folder.toUrl().toString(QUrl::PreferLocalFile);
        p.drawText(rect(), Qt::AlignCenter, caption);
    }

private:
    QString m_name;
};

} // namespace

QWidget *library(AppViewModel &, ConversionQueueViewModel &, std::optional<QUrl> folder, QWidget *parent)
{
    auto *screen = new SlotPlaceholder(QStringLiteral("library"), parent);
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(24, 16, 24, 16);
    auto *search = new QLineEdit(screen);
    search->setObjectName(QStringLiteral("placeholderSearch"));
    column->addWidget(search);
    column->addStretch(1);
    setLibraryFolder(screen, std::move(folder));
    return screen;
}

void setLibraryFolder(QWidget *libraryScreen, std::optional<QUrl> folder)
{
    if (!libraryScreen)
        return;
    libraryScreen->setProperty("filterFolder", folder ? QVariant(*folder) : QVariant());
    libraryScreen->update();
}

QWidget *inspector(AppViewModel &, QWidget *parent)
{
    auto *panel = new SlotPlaceholder(QStringLiteral("inspector"), parent);
    panel->setFixedWidth(int(Theme::Layout::inspectorWidth));
    return panel;
}

QWidget *playerBar(AppViewModel &, PlayerViewModel &, ConversionQueueViewModel &, QWidget *parent)
{
    auto *bar = new SlotPlaceholder(QStringLiteral("player"), parent);
    bar->setFixedHeight(int(Theme::Layout::playerHeight));
    return bar;
}

QWidget *conversionQueue(ConversionQueueViewModel &, QWidget *parent)
{
    return new SlotPlaceholder(QStringLiteral("conversion"), parent);
}

QWidget *duplicates(AppViewModel &, QWidget *parent)
{
    return new SlotPlaceholder(QStringLiteral("duplicates"), parent);
}

QWidget *settings(AppViewModel &, ConversionQueueViewModel &, QWidget *parent)
{
    return new SlotPlaceholder(QStringLiteral("settings"), parent);
}

} // namespace qv::MainLayoutSlots
