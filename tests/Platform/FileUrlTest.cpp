#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

TEST(FileUrl, TextPercentEncodesRawPathBytes)
{
    struct Case { QString path; const char *text; };
    const Case cases[] = {
        {"/music/a.mp3", "file:///music/a.mp3"},
        {"/a b/#?%.mp3", "file:///a%20b/%23%3F%25.mp3"},
        {"/keep/-._~!$&'()*+,;=:@/x", "file:///keep/-._~!$&'()*+,;=:@/x"},
        {"/esc/[]{}|\\^`\"<>", "file:///esc/%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E"},
        {QStringLiteral("/caf\u00e9/cafe\u0301"), "file:///caf%C3%A9/cafe%CC%81"},
        {QStringLiteral("/\U0001F600"), "file:///%F0%9F%98%80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QUrl url = qv::fileUrl(c.path);
        EXPECT_EQ(qv::urlText(url).toStdString(), c.text);
        EXPECT_EQ(qv::urlTextBytes(url).toStdString(), c.text);
        const auto parsed = qv::urlFromText(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->toLocalFile(), c.path);
        EXPECT_EQ(qv::urlText(*parsed), qv::urlText(url));
    }
}

TEST(FileUrl, ParsingRejectsTextsThatAreNotUrls)
{
    for (const char *bad : {"", "file:///a b", "file:///a%2", "http://[::1"})
        EXPECT_FALSE(qv::urlFromText(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_EQ(qv::urlText(*qv::urlFromText("https://example.org/a%20b?q=1")), "https://example.org/a%20b?q=1");
    for (const char *other : {"https://example.org/a%20b?q=1", "file://host/share/a.mp3", "file:///a.mp3#part"}) {
        const auto url = qv::urlFromText(QString::fromLatin1(other));
        ASSERT_TRUE(url.has_value()) << other;
        EXPECT_EQ(qv::urlTextBytes(*url), qv::urlText(*url).toUtf8()) << other;
    }
}

TEST(FileUrl, LastComponentAndExtension)
{
    EXPECT_EQ(qv::lastPathComponent(qv::fileUrl("/a/b%20c.d.mp3")), "b%20c.d.mp3");
    EXPECT_EQ(qv::lastPathComponent(*qv::urlFromText("file:///a/dir/")), "dir");
    EXPECT_EQ(qv::pathExtension("b.d.mp3"), "mp3");
    EXPECT_EQ(qv::pathExtension("noext"), "");
    EXPECT_EQ(qv::pathExtension("trailing."), "");
}

// The compact form of a URL is the same URL to every reader: equal, same hash, same texts in
// every form, same path bytes (names that are not UTF-8 included), same local file; URLs that
// are not plain local files come back as they are.
TEST(FileUrl, CompactFormIsTheSameUrlToEveryReader)
{
    const char *const texts[] = {
        "file:///music/a.mp3",
        "file:///a%20b/%23%3F%25.mp3",
        "file:///keep/-._~!$&'()*+,;=:@/x",
        "file:///esc/%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E",
        "file:///caf%C3%A9/cafe%CC%81",
        "file:///%F0%9F%98%80",
        "file:///raw/s%FF%FE.mp3",
        "file:///raw/half%C3.mp3",
        "file:///dir/",
        "file:///",
        "file://host/share/a.mp3",
        "file:relative/a.mp3",
        "file:///a.mp3?query",
        "file:///a.mp3#fragment",
        "https://example.org/a%20b?q=1",
        "urn:isbn:0451450523",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const auto parsed = qv::urlFromText(QString::fromLatin1(text));
        ASSERT_TRUE(parsed.has_value());
        const QUrl compact = qv::compactFileUrl(*parsed);
        EXPECT_EQ(compact, *parsed);
        EXPECT_EQ(qHash(compact), qHash(*parsed));
        EXPECT_EQ(qv::urlText(compact), qv::urlText(*parsed));
        for (const auto format : {QUrl::FormattingOptions(QUrl::FullyEncoded), QUrl::FormattingOptions(QUrl::PrettyDecoded),
                                  QUrl::FormattingOptions(QUrl::PreferLocalFile)})
            EXPECT_EQ(compact.toString(format), parsed->toString(format));
        for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded, QUrl::FullyDecoded})
            EXPECT_EQ(compact.path(format), parsed->path(format));
        EXPECT_EQ(compact.isLocalFile(), parsed->isLocalFile());
        EXPECT_EQ(compact.host(), parsed->host());
        EXPECT_EQ(qv::localPathBytes(compact), qv::localPathBytes(*parsed));
        EXPECT_EQ(compact.toLocalFile(), parsed->toLocalFile());
        EXPECT_EQ(qv::lastPathComponent(compact), qv::lastPathComponent(*parsed));
        EXPECT_TRUE(compact.isValid());
    }
    // The raw bytes of a path survive the compact form of a URL made from them.
    const QByteArray raw("/raw/\xff\xfe name \xc3.mp3");
    const QUrl fromBytes = qv::compactFileUrl(qv::fileUrlFromPathBytes(raw));
    EXPECT_EQ(qv::localPathBytes(fromBytes), raw);
    EXPECT_EQ(fromBytes, qv::fileUrlFromPathBytes(raw));
    // An empty or invalid URL is returned as it is.
    EXPECT_TRUE(qv::compactFileUrl(QUrl()).isEmpty());
}

// The path bytes kept for every track of a library are made to measure, without the room of
// the percent-encoded text they come from: names in Cyrillic, whose encoded text is three times
// the size of their bytes, names that are not UTF-8, plain names.
TEST(FileUrl, KeptPathsHaveNoSpareRoom)
{
    const QByteArray paths[] = {
        QStringLiteral("/Фонотека/Архив коллекции/Исполнитель/Альбом (2001)/07 - Песня.mp3").toUtf8(),
        QByteArray("/raw/\xff\xfe name \xc3.mp3"),
        QByteArray("/plain/a.mp3"),
    };
    for (const QByteArray &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const auto parsed = qv::urlFromText(qv::urlText(qv::fileUrlFromPathBytes(path)));
        ASSERT_TRUE(parsed.has_value());
        const QByteArray bytes = qv::localPathBytes(*parsed);
        EXPECT_EQ(bytes, path);
        EXPECT_EQ(bytes.capacity(), bytes.size());
    }
}
