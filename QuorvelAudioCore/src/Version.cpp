/*
 * Exports the library's version string as a plain C function.
 */
#include "QuorvelAudioCore/Export.h"

extern "C" QUORVELAUDIOCORE_EXPORT const char *quorvelAudioCoreVersion()
{
    return "0.1.0";
}
