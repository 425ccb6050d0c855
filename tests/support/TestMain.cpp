/*
 * Entry point of test programs, using runTestMain's default options.
 */
#include "TestMain.h"

int main(int argc, char **argv)
{
    return qvtest::runTestMain(argc, argv);
}
