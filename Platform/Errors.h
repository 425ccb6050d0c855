#pragma once

#include "Platform/ServiceMessage.h"

#include <QString>

#include <exception>
#include <optional>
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
// An error made from a ServiceMessage keeps it, so that a screen says it in the interface
// language; what() is then its English text.
// CancelledError is deliberately not one of these: a cancellation is an outcome, not a failure.
class ServiceError : public std::runtime_error {
public:
    ServiceError(ErrorKind kind, const QString &userMessage)
        : std::runtime_error(userMessage.toStdString()), m_errorKind(kind)
    {
    }
    ServiceError(ErrorKind kind, const std::string &userMessage) : std::runtime_error(userMessage), m_errorKind(kind) {}
    ServiceError(ErrorKind kind, const ServiceMessage &message)
        : std::runtime_error(message.english().toStdString()), m_errorKind(kind), m_message(message)
    {
    }

    ErrorKind errorKind() const noexcept { return m_errorKind; }
    QString userMessage() const { return QString::fromUtf8(what()); }
    QString errorDescription() const { return userMessage(); }
    // The message as data, when the service gave it so.
    const std::optional<ServiceMessage> &serviceMessage() const { return m_message; }
    // The same as the list a shown text carries (empty or one).
    ServiceMessages serviceMessages() const { return m_message ? ServiceMessages{*m_message} : ServiceMessages{}; }

private:
    ErrorKind m_errorKind;
    std::optional<ServiceMessage> m_message;
};

// A sentence whose cause is the given error: its message as data when it has one, else its text.
inline ServiceMessage causedBy(ServiceMessage::Sentence sentence, const ServiceError &cause)
{
    ServiceMessage message{.sentence = sentence};
    if (cause.serviceMessage())
        message.inner = std::make_shared<const ServiceMessage>(*cause.serviceMessage());
    else
        message.reason = cause.userMessage();
    return message;
}

// The service messages of any caught error: those of a ServiceError, none for another.
inline ServiceMessages serviceMessagesOf(const std::exception &error)
{
    if (const auto *service = dynamic_cast<const ServiceError *>(&error))
        return service->serviceMessages();
    return {};
}

inline ServiceMessages serviceMessagesOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return serviceMessagesOf(e);
    } catch (...) {
    }
    return {};
}

} // namespace qv
