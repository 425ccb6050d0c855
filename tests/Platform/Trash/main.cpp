#include "support/TestMain.h"

// Trash tests move files to the Trash: they run in a temporary profile, never the user's.
int main(int argc, char **argv)
{
    return qvtest::runTestMain(argc, argv, {.temporaryProfile = true});
}
