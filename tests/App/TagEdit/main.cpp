#include "support/TestMain.h"

// The tag-edit tests write audio files and the artwork folder and may open the library store:
// they run in a temporary profile, never the user's.
int main(int argc, char **argv)
{
    return qvtest::runTestMain(argc, argv, {.temporaryProfile = true});
}
