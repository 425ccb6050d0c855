#include "Platform/FileUrl.h"
#include "Platform/TrackUrl.h"

#include <QHash>

#include <gtest/gtest.h>

// A held URL is the URL it was made from to every reader, whether it keeps only the path's
// bytes (a plain local file URL) or the URL itself (anything else), and whether it was made
// from the URL or from its text.
TEST(TrackUrl, ReadsAsTheUrlItWasMadeFrom)
{
    struct Case {
        const char *text;
        bool compact;
    };
    const Case cases[] = {
        {"file:///music/a.mp3", true},
        {"file:///a%20b/%23%3F%25.mp3", true},
        {"file:///keep/-._~!$&'()*+,;=:@/x", true},
        {"file:///esc/%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E", true},
        {"file:///caf%C3%A9/cafe%CC%81", true},
        {"file:///%D0%9A%D0%B8%D0%BD%D0%BE/%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0.mp3", true},
        {"file:///raw/s%FF%FE.mp3", true},
        {"file:///raw/half%C3.mp3", true},
        {"file:///a/../b/./c.mp3", true},
        {"file:///dir/", true},
        {"file:///", true},
        // Spellings Qt reads as the plain form: not the text a save writes, held compact.
        {"file:///caf%c3%a9.mp3", true},
        {"file:///%61.mp3", true},
        {"file:////twice/a.mp3", true},
        {"file://host/share/a.mp3", false},
        {"file:relative/a.mp3", false},
        {"file:///a.mp3?query", false},
        {"file:///a.mp3#fragment", false},
        {"https://example.org/a%20b?q=1", false},
        {"urn:isbn:0451450523", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        const std::optional<QUrl> parsed = qv::urlFromText(text);
        ASSERT_TRUE(parsed.has_value());
        const std::optional<qv::TrackUrl> fromText = qv::TrackUrl::fromText(text);
        ASSERT_TRUE(fromText.has_value());
        for (const qv::TrackUrl &held : {qv::TrackUrl(*parsed), *fromText}) {
            EXPECT_EQ(held.isCompact(), c.compact);
            EXPECT_TRUE(held == *parsed);
            EXPECT_TRUE(*parsed == held);
            EXPECT_EQ(held.toUrl(), *parsed);
            for (const auto format : {QUrl::FormattingOptions(QUrl::FullyEncoded), QUrl::FormattingOptions(QUrl::PrettyDecoded)})
                EXPECT_EQ(held.toUrl().toString(format), parsed->toString(format));
            EXPECT_EQ(qHash(held), qHash(*parsed));
            EXPECT_EQ(held.text(), qv::urlText(*parsed));
            EXPECT_EQ(held.pathBytes(), qv::localPathBytes(*parsed));
            EXPECT_EQ(held.fileName(), qv::lastPathComponent(*parsed));
            EXPECT_EQ(qv::displayPath(held), qv::displayPath(*parsed));
            EXPECT_EQ(held.isLocalFile(), parsed->isLocalFile());
            EXPECT_EQ(held.toLocalFile(), parsed->toLocalFile());
        }
        EXPECT_TRUE(qv::TrackUrl(*parsed) == *fromText);
    }
    // Equal exactly when the URLs are, across the two forms.
    for (const Case &a : cases) {
        for (const Case &b : cases) {
            const QUrl ua = *qv::urlFromText(QString::fromLatin1(a.text));
            const QUrl ub = *qv::urlFromText(QString::fromLatin1(b.text));
            EXPECT_EQ(qv::TrackUrl(ua) == qv::TrackUrl(ub), ua == ub) << a.text << " " << b.text;
        }
    }
    // Texts that are no URL are refused as urlFromText refuses them.
    for (const char *bad : {"", "file:///a b", "file:///a%2", "http://[::1"})
        EXPECT_FALSE(qv::TrackUrl::fromText(QString::fromLatin1(bad)).has_value()) << bad;
}

// The bytes of a held path are handed out as they are held: copies share them, and a path
// made from raw bytes that are not UTF-8 comes back exactly.
TEST(TrackUrl, HandsOutTheHeldBytes)
{
    const QByteArray raw("/raw/\xff\xfe name \xc3.mp3");
    const qv::TrackUrl held = qv::TrackUrl::fromPathBytes(raw);
    ASSERT_TRUE(held.isCompact());
    EXPECT_EQ(held.pathBytes(), raw);
    EXPECT_EQ(held.pathBytes().constData(), held.pathBytes().constData());
    const qv::TrackUrl copy = held;
    EXPECT_TRUE(copy.sharesData(held));
    EXPECT_FALSE(qv::TrackUrl::fromPathBytes(raw).sharesData(held));
    EXPECT_EQ(held.toUrl(), qv::fileUrlFromPathBytes(raw));
    EXPECT_TRUE(qv::TrackUrl().isEmpty());
    EXPECT_FALSE(qv::TrackUrl().isLocalFile());
}
