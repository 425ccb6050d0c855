#pragma once

// The whole public surface of the key and tempo analysis library.
#include "QuorvelAudioCore/AudioCoreResults.h"
#include "QuorvelAudioCore/QuorvelKeyEngine.h"
#include "QuorvelAudioCore/QuorvelTempoEngine.h"
