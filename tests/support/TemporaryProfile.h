#pragma once

#include <QString>

namespace qvtest {

// Points HOME and the XDG folders (and GStreamer's registry) at a fresh temporary folder for
// the rest of the process, so the Trash, the data folder, the settings and the media caches of
// a test are never the real profile's. Call at the start of main, before the application
// object exists. Returns the temporary home; the folder is removed when the process ends
// normally. `prefix` names the folder (below the temporary folder) for whoever finds it.
QString useTemporaryProfile(const char *prefix = "qv-profile");

} // namespace qvtest
