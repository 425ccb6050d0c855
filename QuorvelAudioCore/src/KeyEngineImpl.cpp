#include "KeyEngineImpl.h"

AudioCoreKeyResult KeyEngineImpl::detectKey(std::span<const float>) const
{
    return AudioCoreKeyResult(8, false, 0.0, {});
}
