/*
 * Defines the application's logging categories, each at warning level unless logging rules switch
 * it on, and two helpers: one writes the exception being handled at debug level, the other writes
 * an error that escaped a background task as a warning.
 */
#include "Platform/Logging.h"

#include <exception>

namespace qv {

Q_LOGGING_CATEGORY(lcAsync, "quorvel.async", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "quorvel.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTags, "quorvel.tags", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAnalysis, "quorvel.analysis", QtWarningMsg)
Q_LOGGING_CATEGORY(lcConversion, "quorvel.conversion", QtWarningMsg)

void logCaught(const QLoggingCategory &category, const char *context)
{
    if (!category.isDebugEnabled())
        return;
    QByteArray what("an error that is not a std::exception");
    // Rethrowing the handled exception is how its type is learnt; called outside a handler the
    // pointer is null and the default text stays.
    if (const std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
            // Nothing more to say about it than the default text.
        }
    }
    QMessageLogger(nullptr, 0, nullptr).debug(category).noquote() << context << "failed:" << QString::fromUtf8(what);
}

void warnUnhandledTaskError(const char *message, const char *what)
{
    if (what)
        qCWarning(lcAsync) << message << what;
    else
        qCWarning(lcAsync) << message;
}

} // namespace qv
