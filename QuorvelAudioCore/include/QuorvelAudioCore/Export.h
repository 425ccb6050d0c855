/*
 * Exports public classes with default visibility only when building the library.
 */
#pragma once

#if defined(QUORVELAUDIOCORE_BUILDING)
#define QUORVELAUDIOCORE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVELAUDIOCORE_EXPORT
#endif
