#pragma once

#include <QString>

namespace qv {

class Localization;

// A message as a person reads it: the English sentences that the services and the system put
// into messages (a file that could not be read, "Permission denied", "File exists", …) are
// given in the interface language, wherever they stand in the message. The message itself, as
// stored and compared, stays as the service wrote it; this is for showing only.
QString localizedServiceText(const Localization &loc, const QString &message);

} // namespace qv
