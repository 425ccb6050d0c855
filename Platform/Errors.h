#pragma once

#include <QString>

#include <stdexcept>

namespace qv {

// What went wrong, in terms a caller can act on without knowing each service's own error type.
enum class ErrorKind {
    fileSystem,      // a file or folder could not be read, written, moved or made
    media,           // a file could not be opened or decoded as audio
    tags,            // a tag could not be parsed or written
    externalProgram, // a helper program is missing or failed
    database,        // the library store could not be opened, read or written
    invalidRequest,  // the request cannot be carried out as asked (a target that is its source)
};

// The base of the services' errors: a message for the user (also what() and the error's
// description) and a kind. Each service keeps its own type and its own finer `kind()`.
// CancelledError is deliberately not one of these: a cancellation is an outcome, not a failure.
class ServiceError : public std::runtime_error {
public:
    ServiceError(ErrorKind kind, const QString &userMessage)
        : std::runtime_error(userMessage.toStdString()), m_errorKind(kind)
    {
    }
    ServiceError(ErrorKind kind, const std::string &userMessage) : std::runtime_error(userMessage), m_errorKind(kind) {}

    ErrorKind errorKind() const noexcept { return m_errorKind; }
    QString userMessage() const { return QString::fromUtf8(what()); }
    QString errorDescription() const { return userMessage(); }

private:
    ErrorKind m_errorKind;
};

} // namespace qv
