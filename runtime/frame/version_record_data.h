// The module's version record, fixed when the build is configured.
#pragma once

#include "hq/version_record.h"

extern const hq::VersionRecord hqVersionRecord;

// The writable area slot 12 points into; a hot fix stamps its number after the key.
extern char hqVersionHotfixArea[96];
