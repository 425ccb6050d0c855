#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <limits>

TEST(UserDefaults, ValuesRoundTripThroughTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvel.conf");
    const QString texts[] = {"", "flac, wav", "@ByteArray(x)", "\"quoted\"", QStringLiteral("\u0451 \U0001F600"),
                             "line\nbreak", "a=b;c"};
    const QByteArray bytes("\0\x01\xff\n@ByteArray", 15);
    {
        qv::UserDefaults d(path);
        for (int i = 0; i < int(std::size(texts)); ++i)
            d.setString(QStringLiteral("text%1").arg(i), texts[i]);
        d.setInteger("min", std::numeric_limits<qint64>::min());
        d.setInteger("max", std::numeric_limits<qint64>::max());
        d.setBool("yes", true);
        d.setBool("no", false);
        d.setData("bytes", bytes);
        d.setString("gone", "x");
        d.remove("gone");
    }
    const qv::UserDefaults d(path); // a fresh reader: everything was synced
    for (int i = 0; i < int(std::size(texts)); ++i)
        EXPECT_EQ(d.string(QStringLiteral("text%1").arg(i)), texts[i]) << i;
    EXPECT_EQ(d.integer("min"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(d.integer("max"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(d.boolean("yes"), true);
    EXPECT_EQ(d.boolean("no"), false);
    EXPECT_EQ(d.data("bytes"), bytes);
    EXPECT_FALSE(d.contains("gone"));
    EXPECT_FALSE(d.string("bytes").has_value());
    EXPECT_FALSE(d.data("text0").has_value());
}

TEST(UserDefaults, ReadingRulesForForeignValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvel.conf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nint1=42\nint2=-7\nint3=4.5\nint4=abc\nint5=\nint6=99999999999999999999\n"
            "b1=true\nb2=false\nb3=1\nb4=0\nb5=TRUE\nb6=yes\nlist=a, b\n");
    f.close();
    const qv::UserDefaults d(path);
    struct IntCase { const char *key; qint64 value; };
    for (const IntCase c : {IntCase{"int1", 42}, {"int2", -7}, {"int3", 0}, {"int4", 0}, {"int5", 0},
                            {"int6", 0}, {"missing", 0}, {"list", 0}})
        EXPECT_EQ(d.integer(c.key), c.value) << c.key;
    EXPECT_EQ(d.boolean("b1"), true);
    EXPECT_EQ(d.boolean("b2"), false);
    for (const char *key : {"b3", "b4", "b5", "b6", "missing", "int1"})
        EXPECT_FALSE(d.boolean(key).has_value()) << key;
    EXPECT_FALSE(d.string("list").has_value());
    EXPECT_FALSE(d.string("missing").has_value());
    EXPECT_EQ(d.string("int5"), QString());
}
