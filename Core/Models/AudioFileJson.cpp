// The stored JSON form of a track: written compact with "/" escaped, read leniently about
// key order, white space and unknown keys, strictly about types and required keys.

#include "Core/Models/AudioFile.h"

#include "Core/Models/TagFields.h"
#include "Platform/FileUrl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace qv {

namespace {

// ---- Writing ----------------------------------------------------------------------------

class NonFiniteNumber : public std::exception {};

// Writes one JSON object straight into a byte buffer held by reference. The constructor appends
// "{", finish appends "}", and m_first decides whether a comma goes before the next key. A nested
// writer shares the buffer, so it must be finished before its parent writes another key.
class ObjectWriter {
public:
    explicit ObjectWriter(QByteArray &out) : m_out(out) { m_out.append('{'); }
    void finish() { m_out.append('}'); }

    void string(const char *key, const QString &value)
    {
        name(key);
        writeString(m_out, value);
    }
    void integer(const char *key, qint64 value)
    {
        name(key);
        m_out.append(QByteArray::number(value));
    }
    void number(const char *key, double value)
    {
        // Checked before the key is written. The exception abandons the whole encoding, so the
        // half-written buffer is never returned.
        if (!std::isfinite(value))
            throw NonFiniteNumber();
        name(key);
        char buffer[32];
        // to_chars with no format gives the shortest text that reads back to the same double: 0.1
        // stays "0.1" and 120.0 becomes "120". 32 bytes hold any such form.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_out.append(buffer, int(result.ptr - buffer));
    }
    // Opens a nested object under key; the caller finishes it.
    ObjectWriter object(const char *key)
    {
        // The key and its colon go into this writer's output; the returned writer then appends the
        // nested "{" to the same buffer.
        name(key);
        return ObjectWriter(m_out);
    }

    template <typename T, typename F>
    void optional(const char *key, const std::optional<T> &value, F write)
    {
        // write is a pointer to the member function string, integer or number. An absent value
        // writes neither key nor value.
        if (value)
            (this->*write)(key, *value);
    }

    static void writeString(QByteArray &out, const QString &value)
    {
        static const char hex[] = "0123456789abcdef";
        out.append('"');
        const QByteArray utf8 = value.toUtf8();
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            // "/" is escaped too, so "a/b" is written as "a\/b".
            case '/': out.append("\\/"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.append(hex[c >> 4]);
                    out.append(hex[c & 0x0F]);
                } else {
                    out.append(char(c));
                }
            }
        }
        out.append('"');
    }

private:
    void name(const char *key)
    {
        if (!m_first)
            m_out.append(',');
        m_first = false;
        // Keys go through the same escaping as values.
        writeString(m_out, QString::fromLatin1(key));
        m_out.append(':');
    }

    QByteArray &m_out;
    bool m_first = true;
};

// Takes the writer by value; the copy appends to the same buffer, and finish here closes the
// nested metadata object. Keys follow the order of qv::tagFields(), with artworkLocation last.
void writeMetadata(ObjectWriter w, const AudioMetadata &m)
{
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text)
            w.optional(field.name, m.*field.text, &ObjectWriter::string);
        else
            w.optional(field.name, m.*field.number, &ObjectWriter::integer);
    }
    if (m.artworkLocation)
        w.string("artworkLocation", qv::urlText(*m.artworkLocation));
    w.finish();
}

void writeAnalysis(ObjectWriter w, const AudioAnalysis &a)
{
    using W = ObjectWriter;
    w.optional("bpm", a.bpm, &W::number);
    if (a.musicalKey)
        w.string("musicalKey", rawValue(*a.musicalKey));
    if (a.camelotKey) {
        ObjectWriter key = w.object("camelotKey");
        key.integer("number", a.camelotKey->number);
        key.string("mode", rawValue(a.camelotKey->mode));
        key.finish();
    }
    // The two confidences and the duration are always written, so a NaN or infinity in any of them
    // makes encodeJson return no value.
    w.number("bpmConfidence", a.bpmConfidence);
    w.number("keyConfidence", a.keyConfidence);
    w.number("duration", a.duration);
    w.optional("bitrate", a.bitrate, &W::integer);
    w.optional("sampleRate", a.sampleRate, &W::number);
    w.optional("channels", a.channels, &W::integer);
    w.string("codec", rawValue(a.codec));
    w.finish();
}

// ---- Reading ----------------------------------------------------------------------------

class Invalid : public std::exception {};

// A key that is missing or null reads as absent.
std::optional<QJsonValue> present(const QJsonObject &o, const char *key)
{
    const auto it = o.constFind(QLatin1String(key));
    // A key holding an explicit null, such as "genre": null, is treated exactly like a missing
    // key.
    if (it == o.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

// Throws Invalid, so a single missing required key rejects the whole record through the catch in
// decodeJson.
QJsonValue required(const QJsonObject &o, const char *key)
{
    auto v = present(o, key);
    if (!v)
        throw Invalid();
    return *v;
}

QString asString(const QJsonValue &v)
{
    if (!v.isString())
        throw Invalid();
    return v.toString();
}

double asNumber(const QJsonValue &v)
{
    if (!v.isDouble())
        throw Invalid();
    return v.toDouble();
}

// An integral JSON number that fits a signed 64-bit integer: 12 and 12.0 are taken,
// 12.5 and 2^63 are not.
qint64 asInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        throw Invalid();
    // The parser keeps integer literals that fit 64 bits exactly; anything else is a double.
    if (v.toVariant().typeId() == QMetaType::LongLong)
        return v.toInteger();
    // Reached only when the literal was not kept as an integer. 12.0 passes as 12, 12.5 fails the
    // trunc test and 2^63 fails the upper bound. -2^63 written as a double is accepted because the
    // lower bound is inclusive.
    const double d = v.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(d) || d != std::trunc(d) || d < -limit || d >= limit)
        throw Invalid();
    return qint64(d);
}

QJsonObject asObject(const QJsonValue &v)
{
    if (!v.isObject())
        throw Invalid();
    return v.toObject();
}

QUrl asUrl(const QJsonValue &v)
{
    // Text that qv::urlFromText cannot turn into a URL rejects the record.
    auto url = qv::urlFromText(asString(v));
    if (!url)
        throw Invalid();
    // Kept as long as the library: in its compact form.
    return qv::compactFileUrl(*url);
}

qv::TrackUrl asTrackUrl(const QJsonValue &v)
{
    // Text that TrackUrl::fromText refuses rejects the record, and so does a url value that is not
    // a string.
    auto url = qv::TrackUrl::fromText(asString(v));
    if (!url)
        throw Invalid();
    return std::move(*url);
}

std::optional<QString> optionalString(const QJsonObject &o, const char *key)
{
    if (auto v = present(o, key))
        return asString(*v);
    return std::nullopt;
}

std::optional<qint64> optionalInteger(const QJsonObject &o, const char *key)
{
    if (auto v = present(o, key))
        return asInteger(*v);
    return std::nullopt;
}

std::optional<double> optionalNumber(const QJsonObject &o, const char *key)
{
    if (auto v = present(o, key))
        return asNumber(*v);
    return std::nullopt;
}

AudioMetadata readMetadata(const QJsonObject &o)
{
    AudioMetadata m;
    // Reads the same keys that writeMetadata writes. A text field holding a number, or a number
    // field holding 12.5, throws Invalid.
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text)
            m.*field.text = optionalString(o, field.name);
        else
            m.*field.number = optionalInteger(o, field.name);
    }
    if (auto v = present(o, "artworkLocation"))
        m.artworkLocation = asUrl(*v);
    return m;
}

CamelotKey readCamelotKey(const QJsonObject &o)
{
    CamelotKey key;
    // number accepts any integer that asInteger accepts. mode must be a raw value that
    // camelotModeFromRawValue recognises.
    key.number = asInteger(required(o, "number"));
    const auto mode = camelotModeFromRawValue(asString(required(o, "mode")));
    if (!mode)
        throw Invalid();
    key.mode = *mode;
    return key;
}

AudioAnalysis readAnalysis(const QJsonObject &o)
{
    AudioAnalysis a;
    a.bpm = optionalNumber(o, "bpm");
    if (auto v = present(o, "musicalKey")) {
        // An unrecognised key name rejects the record rather than leaving musicalKey empty.
        a.musicalKey = musicalKeyFromRawValue(asString(*v));
        if (!a.musicalKey)
            throw Invalid();
    }
    if (auto v = present(o, "camelotKey"))
        a.camelotKey = readCamelotKey(asObject(*v));
    // These three are required, and writeAnalysis always writes them; a record that lacks one
    // fails.
    a.bpmConfidence = asNumber(required(o, "bpmConfidence"));
    a.keyConfidence = asNumber(required(o, "keyConfidence"));
    a.duration = asNumber(required(o, "duration"));
    a.bitrate = optionalInteger(o, "bitrate");
    a.sampleRate = optionalNumber(o, "sampleRate");
    a.channels = optionalInteger(o, "channels");
    // An unknown codec name rejects the record; it is not mapped to unknown.
    const auto codec = audioCodecFromRawValue(asString(required(o, "codec")));
    if (!codec)
        throw Invalid();
    a.codec = *codec;
    return a;
}

// The standard 8-4-4-4-12 hexadecimal form, either letter case, nothing around it.
std::optional<QUuid> parseUuid(const QString &text)
{
    // Checks the shape before calling QUuid::fromString, which would also take braces. "{...}" has
    // 38 characters and is refused here.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        // Positions 8, 13, 18 and 23 must hold "-"; every other position must hold a hex digit.
        if (dash ? u != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

} // namespace

std::optional<QByteArray> AudioFile::encodeJson() const
{
    QByteArray out;
    try {
        ObjectWriter w(out);
        // Written in upper case without braces; parseUuid accepts either case when reading it
        // back.
        w.string("id", id.toString(QUuid::WithoutBraces).toUpper());
        w.string("url", qv::urlText(url));
        // w.object writes the separating comma and the key; writeMetadata closes the nested
        // object.
        writeMetadata(w.object("metadata"), metadata);
        if (analysis)
            writeAnalysis(w.object("analysis"), *analysis);
        w.finish();
    } catch (const NonFiniteNumber &) {
        return std::nullopt;
    }
    return out;
}

std::optional<AudioFile> AudioFile::decodeJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed text and a top-level array or scalar both give no value.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    try {
        AudioFile file;
        const auto id = parseUuid(asString(required(o, "id")));
        // A bad id returns here directly; an Invalid thrown by the helpers below is caught at the
        // end.
        if (!id)
            return std::nullopt;
        file.id = *id;
        file.url = asTrackUrl(required(o, "url"));
        file.metadata = readMetadata(asObject(required(o, "metadata")));
        // analysis is optional, but when it is present it must be an object or the record fails.
        if (auto v = present(o, "analysis"))
            file.analysis = readAnalysis(asObject(*v));
        return file;
    } catch (const Invalid &) {
        return std::nullopt;
    }
}

} // namespace qv
