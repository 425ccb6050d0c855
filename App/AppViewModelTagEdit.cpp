#include "App/AppViewModel.h"

// Tag edits of the selected tracks: the artwork importer and the save run.

void AppViewModel::handleArtworkImport(const FileImporterResult &result)
{
    Q_UNUSED(result);
}

void AppViewModel::applyMetadataEditDraft()
{
}
