#include "Platform/QuitSignals.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <csignal>

// A stop request (SIGTERM, SIGINT) does not end the process: it reaches the callback on the
// event loop, once per request, so the application can save and quit in its own time.
TEST(QuitSignals, AStopRequestReachesTheCallbackOnTheEventLoop)
{
    // The handler stays for the rest of the process: it counts into a static.
    static int calls = 0;
    qv::installQuitSignalHandler([] { ++calls; });
    for (int signal : {SIGTERM, SIGINT}) {
        const int before = calls;
        ASSERT_EQ(::raise(signal), 0);
        // Not inside the handler: only on a later turn of the loop.
        EXPECT_EQ(calls, before);
        EXPECT_TRUE(qvtest::waitUntil([&] { return calls == before + 1; }, std::chrono::seconds(30))) << signal;
    }
}
