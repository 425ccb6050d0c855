#pragma once

#include <QUrl>

#include <optional>

class QWidget;

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class PlayerViewModel;

// The screens that the main layout places, one factory per slot, each taking exactly what its
// screen needs. The layout decides when a slot is built and when it is dropped; a factory only
// builds.
namespace MainLayoutSlots {

// The library screen: the whole library without a folder, else the tracks under the folder.
QWidget *library(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, std::optional<QUrl> folder,
                 QWidget *parent);
// Points a library screen built by library() at another folder; it keeps its own state (its
// search text included).
void setLibraryFolder(QWidget *libraryScreen, std::optional<QUrl> folder);

QWidget *inspector(AppViewModel &appState, QWidget *parent);
QWidget *playerBar(AppViewModel &appState, PlayerViewModel &player, ConversionQueueViewModel &conversionQueue,
                   QWidget *parent);
QWidget *conversionQueue(ConversionQueueViewModel &conversionQueue, QWidget *parent);
QWidget *duplicates(AppViewModel &appState, QWidget *parent);
QWidget *settings(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, QWidget *parent);

} // namespace MainLayoutSlots
} // namespace qv
