#include "TempoEngineImpl.h"

AudioCoreTempoResult TempoEngineImpl::detectTempo(std::span<const float>) const
{
    return AudioCoreTempoResult(120.0, 0.0, {});
}
