#pragma once

#include "Platform/ServiceMessage.h"

#include <QString>

namespace qv {

class Localization;

// A service's message said from its data in the interface language.
QString localizedServiceMessage(const Localization &loc, const ServiceMessage &message);

// A message as a person reads it. The service messages that stand in it as written (their
// English text, as the error that carried them gave it) are said from their data in the
// interface language. What reaches a message only as words from outside (a line of ffmpeg's
// output, Qt's error string, a system error text quoted by another library) is left as it is,
// except for the system's wording of the common errors, which is given in the interface
// language wherever it stands. The message itself, as stored and compared, stays as written;
// this is for showing only.
QString localizedServiceText(const Localization &loc, const QString &message, const ServiceMessages &messages = {});

} // namespace qv
