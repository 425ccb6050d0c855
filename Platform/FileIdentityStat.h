#pragma once

#include "Platform/FileIdentity.h"

struct stat;

namespace qv {

// The identity held in a stat record (for the Platform code that already has one).
FileIdentity identityFromStat(const struct stat &st);

} // namespace qv
