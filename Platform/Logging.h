#pragma once

#include <QLoggingCategory>

// Diagnostics of the application's own code, by area. Every category is quiet below warnings
// unless switched on (QT_LOGGING_RULES="quorvel.*.debug=true"), so the console keeps only the
// few lines the application writes on purpose.
namespace qv {

Q_DECLARE_LOGGING_CATEGORY(lcAsync)      // background tasks and their executors
Q_DECLARE_LOGGING_CATEGORY(lcStore)      // the library store
Q_DECLARE_LOGGING_CATEGORY(lcTags)       // reading and writing tags, artwork
Q_DECLARE_LOGGING_CATEGORY(lcAnalysis)   // technical metadata, tempo and key, waveforms
Q_DECLARE_LOGGING_CATEGORY(lcConversion) // conversion jobs and their ffmpeg runs

// Inside a catch block: writes one debug line naming `context` and the error being handled
// (its what() when it is a std::exception). Costs nothing while the category's debug level is off.
void logCaught(const QLoggingCategory &category, const char *context);

// The warning for an error that escaped a background task (lcAsync): `message`, then the
// error's text when there is one. A function of its own so coroutines never hold a logging
// macro's state in their frames.
void warnUnhandledTaskError(const char *message, const char *what = nullptr);

} // namespace qv
