#pragma once

#include <QString>

namespace qv {

// The C library's text for an errno value in its untranslated (C locale) form, whatever
// locale this process runs under. Programs that never set a locale (ffmpeg) print their
// errors this way, so their output is matched against this text, not against strerror().
QString untranslatedErrorText(int error);

} // namespace qv
