#include "support/TestMain.h"

// The player tests start GStreamer and a PulseAudio client, which write caches and keys below
// the home folder: they run in a profile of their own.
int main(int argc, char **argv)
{
    return qvtest::runTestMain(argc, argv, {.media = true, .profilePrefix = "qv-player-test"});
}
