#pragma once

#include "Features/Library/ViewModel/ConversionStart.h"

class QDialog;
class QWidget;

namespace qv {

// The application's output-folder chooser: a window-modal, non-native folder dialog set up as
// the request asks (install it with setDestinationFolderPanel). It opens without waiting;
// `reply` gets the answer when it has closed. Returns the open dialog.
QDialog *openDestinationFolderDialog(const DestinationFolderRequest &request, QWidget *parent,
                                     DestinationFolderReply reply);

} // namespace qv
