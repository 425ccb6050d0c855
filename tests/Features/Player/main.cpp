/*
 * Starts the player model tests through the shared media test main.
 */
#include "support/MediaTestMain.h"

int main(int argc, char **argv)
{
    return qvtest::runMediaTestMain(argc, argv, "qv-player-model-test");
}
