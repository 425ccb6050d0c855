#include "App/AppViewModel.h"

// Auto-import: the watched folder, its stored choice and the scans its changes start.

void AppViewModel::setAutoImport(bool enabled)
{
    Q_UNUSED(enabled);
}

void AppViewModel::chooseAutoImportFolder()
{
}
