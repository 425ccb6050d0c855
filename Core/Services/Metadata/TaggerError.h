#pragma once

#include "Platform/Errors.h"

#include <QString>

#include <stdexcept>

namespace qv {

// The failure of building or placing an ID3v2 tag. what() carries the user-facing text (UTF-8).
class TaggerError : public qv::ServiceError {
public:
    enum class Kind { malformedFile, sizeLimitExceeded };

    // "The audio file structure could not be parsed: <reason>."
    static TaggerError malformedFile(const QString &reason);
    // "The tag cannot be written: <reason>." A size a length field cannot express.
    static TaggerError sizeLimitExceeded(const QString &reason);

    Kind kind() const { return m_kind; }
    const QString &reason() const { return m_reason; }

private:
    TaggerError(Kind kind, QString reason, const QString &text)
        : qv::ServiceError(qv::ErrorKind::tags, text), m_kind(kind), m_reason(std::move(reason))
    {
    }
    Kind m_kind;
    QString m_reason;
};

inline TaggerError TaggerError::malformedFile(const QString &reason)
{
    return TaggerError(Kind::malformedFile, reason,
                       QStringLiteral("The audio file structure could not be parsed: ") + reason + QLatin1Char('.'));
}

inline TaggerError TaggerError::sizeLimitExceeded(const QString &reason)
{
    return TaggerError(Kind::sizeLimitExceeded, reason,
                       QStringLiteral("The tag cannot be written: ") + reason + QLatin1Char('.'));
}

} // namespace qv
