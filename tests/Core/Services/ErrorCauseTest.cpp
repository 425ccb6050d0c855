/*
 * Tests how FFmpegError keeps, from ffmpeg's output, only the lines that name why a run failed,
 * and how FFmpegCommandRunner::writeFailures finds failed-write lines under a non-English messages
 * locale. Each output in a table is checked against its expected causeLines and against the
 * description and full output that executionFailed keeps. The locale test skips when that locale
 * is missing.
 */
#include "Core/Services/FFmpegCommandRunner.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using qv::FFmpegCommandRunner;
using qv::FFmpegError;

namespace {

// The error of a failed run keeps the lines that say why, whatever else ffmpeg printed.
TEST(FFmpegErrorCause, TheLinesThatNameTheCauseAreKept)
{
    // With level tags, only [error] and [fatal] lines are kept, with the "[x @ addr]" prefix and
    // the tag removed, and an untagged line counts only after a kept line ("see the log" is kept,
    // the one after [warning] is not). A progress line ending in \r still stands apart from the
    // line after it. Without tags, the banner, indented listings, progress and summary lines go.
    // When nothing names a cause, the whole output is kept, less its final newline.
    const struct Case {
        const char *name;
        const char *output;
        QStringList causes;
    } cases[] = {
        {"level tags: errors only, context prefixes off",
         "[info] Input #0, flac, from 'in.flac':\n"
         "[info]   Duration: 00:00:01.00, start: 0.000000, bitrate: 162 kb/s\n"
         "[mp3 @ 0x55d0c0] [warning] Estimating duration from bitrate, this may be inaccurate\n"
         "[info] Press [q] to stop, [?] for help\n"
         "[info] size=       1kB time=00:00:00.02 bitrate= 189.5kbits/s speed=2.86x    \r"
         "[mp3 @ 0x55d0c0] [error] Error writing trailer: No space left on device\n"
         "[out#0/mp3 @ 0x55d0c1] [fatal] Error closing file /tmp/out.mp3: No space left on device\n"
         "[info] Conversion failed!\n",
         {QStringLiteral("Error writing trailer: No space left on device"),
          QStringLiteral("Error closing file /tmp/out.mp3: No space left on device")}},
        {"level tags: an untagged line continues the one before",
         "[flac @ 0x1] [warning] Could not find codec parameters\n"
         "Consider increasing the value for the 'analyzeduration'\n"
         "[error] in.flac: Invalid data found when processing input\n"
         "see the log\n",
         {QStringLiteral("in.flac: Invalid data found when processing input"), QStringLiteral("see the log")}},
        {"no tags: the banner, listings and progress go",
         "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\n"
         "  built with gcc 12\n"
         "  configuration: --prefix=/usr\n"
         "  libavutil      57. 28.100 / 57. 28.100\n"
         "Input #0, flac, from 'in.flac':\n"
         "  Duration: 00:00:01.00\n"
         "Stream mapping:\n"
         "  Stream #0:0 -> #0:0 (flac (native) -> mp3 (libmp3lame))\n"
         "Press [q] to stop, [?] for help\n"
         "Output #0, mp3, to '/full/out.mp3':\n"
         "size=       8kB time=00:00:01.01 bitrate=  67.4kbits/s speed=22.2x\r"
         "[mp3 @ 0x5562] av_interleaved_write_frame(): No space left on device\n"
         "video:0kB audio:8kB subtitle:0kB other streams:0kB global headers:0kB\n"
         "Conversion failed!\n",
         {QStringLiteral("av_interleaved_write_frame(): No space left on device")}},
        {"no tags, one line", "/music/gone.flac: No such file or directory\n",
         {QStringLiteral("/music/gone.flac: No such file or directory")}},
        {"a repeated line once", "[error] x: Broken pipe\n[error] x: Broken pipe\n", {QStringLiteral("x: Broken pipe")}},
        {"nothing that names a cause: the whole output", "[info] Input #0, wav, from 'a.wav':\n[info] Conversion failed!\n",
         {QStringLiteral("[info] Input #0, wav, from 'a.wav':\n[info] Conversion failed!")}},
        {"no output", "", {}},
    };
    // For "no output", causes is empty, so the description is just "FFmpeg execution failed with
    // code 1:\n".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = QString::fromUtf8(c.output);
        EXPECT_EQ(FFmpegError::causeLines(output), c.causes);
        const FFmpegError error = FFmpegError::executionFailed(1, output);
        // The exit code passed in appears in the description, followed by the cause lines joined
        // by newlines.
        EXPECT_EQ(error.errorDescription(), QStringLiteral("FFmpeg execution failed with code 1:\n") + c.causes.join(u'\n'));
        // The full output is kept unchanged beside the shortened description.
        EXPECT_EQ(error.errorOutput(), output);
    }
}

// ffmpeg sets no locale and names a failed write in the C library's untranslated words; on a
// desktop in another language those lines are found all the same, and so are the words of the
// process's own locale.
TEST(FFmpegWriteFailures, AreFoundUnderARussianDesktop)
{
    // Sets the messages locale for this test's scope; when it cannot be set, the test skips
    // instead of failing.
    qvtest::MessagesLocale russian("ru_RU.UTF-8");
    if (!russian.isValid())
        GTEST_SKIP() << "the ru_RU.UTF-8 locale is not installed";
    // The quota message in this locale's words, decoded from the local 8-bit encoding; the other
    // failure lines stay in the C library's English.
    const QString localQuota = QString::fromLocal8Bit(std::strerror(EDQUOT));
    // The leading progress line ends in \r, not \n. The closing "Conversion failed!" is not among
    // the expected results.
    const QString output = QStringLiteral("[info] size=       1kB time=00:00:00.02 bitrate= 189.5kbits/s speed=2.86x    \r"
                                          "[mp3 @ 0x55d0c0] [error] Error writing trailer: No space left on device\n"
                                          "[out#0/mp3 @ 0x55d0c1] [error] Error closing file /tmp/out.mp3: File too large\n"
                                          "[aiff @ 0x55d0c2] [error] Error writing header: Input/output error\n"
                                          "[wav @ 0x55d0c3] [error] Error writing header: Read-only file system\n"
                                          "[info] Could not write: ")
                           + localQuota + QStringLiteral("\n[info] Conversion failed!\n");
    // The results come in output order without prefix or level tag. The "Could not write" line is
    // tagged [info] and is still found, by its locale words.
    EXPECT_EQ(FFmpegCommandRunner::writeFailures(output),
              (QStringList{QStringLiteral("Error writing trailer: No space left on device"),
                           QStringLiteral("Error closing file /tmp/out.mp3: File too large"),
                           QStringLiteral("Error writing header: Input/output error"),
                           QStringLiteral("Error writing header: Read-only file system"),
                           QStringLiteral("Could not write: ") + localQuota}));
}

} // namespace
