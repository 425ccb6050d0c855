#include "support/TestMain.h"

// The view model's tests move files to the Trash, write audio files and open the library store
// and the artwork folder: they run in a temporary profile, never the user's.
int main(int argc, char **argv)
{
    return qvtest::runTestMain(argc, argv, {.temporaryProfile = true});
}
