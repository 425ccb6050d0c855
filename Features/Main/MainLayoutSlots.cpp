/*
 * Builds each screen that the main layout places, one function per slot. Each function passes its
 * constructor only the view models that screen takes and returns a new widget under the given
 * parent, keeping no state. setLibraryFolder points an existing library screen at another folder
 * instead of building a new one.
 */
#include "Features/Main/MainLayoutSlots.h"

#include "Features/Conversion/ConversionQueueView.h"
#include "Features/Duplicates/DuplicatesScreen.h"
#include "Features/Inspector/InspectorView.h"
#include "Features/Library/LibraryView.h"
#include "Features/Player/BottomPlayerView.h"
#include "Features/Settings/SettingsScreen.h"

namespace qv::MainLayoutSlots {

QWidget *library(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, std::optional<QUrl> folder,
                 QWidget *parent)
{
    // The folder is moved into the screen; none means the whole library.
    return new LibraryView(appState, conversionQueue, std::move(folder), parent);
}

void setLibraryFolder(QWidget *libraryScreen, std::optional<QUrl> folder)
{
    // Anything that is not a LibraryView, null included, makes the cast yield null, so the folder
    // is dropped and nothing changes.
    if (auto *screen = qobject_cast<LibraryView *>(libraryScreen))
        screen->setFilterFolder(std::move(folder));
}

QWidget *inspector(AppViewModel &appState, QWidget *parent)
{
    return new InspectorView(appState, parent);
}

QWidget *playerBar(AppViewModel &appState, PlayerViewModel &player, ConversionQueueViewModel &conversionQueue,
                   QWidget *parent)
{
    return new BottomPlayerView(appState, player, conversionQueue, parent);
}

QWidget *conversionQueue(ConversionQueueViewModel &conversionQueue, QWidget *parent)
{
    return new ConversionQueueView(conversionQueue, parent);
}

QWidget *duplicates(AppViewModel &appState, QWidget *parent)
{
    return makeDuplicatesScreen(appState, parent);
}

QWidget *settings(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, QWidget *parent)
{
    return makeSettingsScreen(appState, conversionQueue, parent);
}

} // namespace qv::MainLayoutSlots
