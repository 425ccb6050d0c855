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
}

TEST(FileUrl, LastComponentAndExtension)
{
    EXPECT_EQ(qv::lastPathComponent(qv::fileUrl("/a/b%20c.d.mp3")), "b%20c.d.mp3");
    EXPECT_EQ(qv::lastPathComponent(*qv::urlFromText("file:///a/dir/")), "dir");
    EXPECT_EQ(qv::pathExtension("b.d.mp3"), "mp3");
    EXPECT_EQ(qv::pathExtension("noext"), "");
    EXPECT_EQ(qv::pathExtension("trailing."), "");
}
