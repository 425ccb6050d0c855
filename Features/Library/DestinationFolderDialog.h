#pragma once

#include "Features/Library/ViewModel/ConversionStart.h"

class QWidget;

namespace qv {

// The application's output-folder chooser: a modal, non-native folder dialog set up as the
// request asks (install it with setDestinationFolderPanel).
DestinationFolderAnswer showDestinationFolderDialog(const DestinationFolderRequest &request, QWidget *parent = nullptr);

} // namespace qv
