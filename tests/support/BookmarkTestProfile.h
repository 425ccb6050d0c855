#pragma once

#include <QString>

namespace qvtest {

// Points HOME and the XDG folders at a fresh temporary folder for the rest of the process, so
// the Trash, the data folder and the settings of a test are never the real profile's. Call at
// the start of main, before the application object exists. Returns the temporary home; the
// folder is removed when the process ends normally.
QString useTemporaryProfile();

} // namespace qvtest
