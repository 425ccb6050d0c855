#pragma once

#include "Core/Models/ConversionSettings.h"

#include <QObject>
#include <QUrl>

#include <optional>

namespace qv {

// Exactly what the settings screen reads and calls of the application state besides the
// settings object and the language, so the screen can be bound to the library view model and
// the conversion queue by a thin adapter (and to a fake in tests). Main thread only.
//
// From the library view model:
// - autoImportEnabled(): whether the watched folder is being imported from.
// - autoImportFolderURL(): the watched folder; no value until one is chosen or restored.
//   Switching auto-import off keeps it.
// - setAutoImport(enabled): asks for the new position. On with no folder set only starts the
//   folder chooser (the chooser may be cancelled, leaving auto-import off); on with a folder
//   switches on, watches and scans it; off switches off and keeps the folder.
// - chooseAutoImportFolder(): starts the folder chooser; a chosen folder becomes the watched
//   folder and also switches auto-import on; a cancelled one changes nothing. The chooser may
//   still be open when this returns: the answer arrives as autoImportChanged().
// - autoImportChanged(): emitted after either auto-import field changed.
//
// From the conversion queue:
// - setSelectedTargetFormat(format): the format a conversion started from the library uses;
//   the screen sets it together with the default format.
class SettingsModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool autoImportEnabled() const = 0;
    virtual std::optional<QUrl> autoImportFolderURL() const = 0;
    virtual void setAutoImport(bool enabled) = 0;
    virtual void chooseAutoImportFolder() = 0;

    virtual void setSelectedTargetFormat(ConversionSettings::OutputFormat format) = 0;

signals:
    void autoImportChanged();
};

} // namespace qv
