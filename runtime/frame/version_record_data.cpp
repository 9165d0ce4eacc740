#include "runtime/frame/version_record_data.h"

#include "runtime/frame/version_values.h"

// Key texts are padded with blanks to 65 characters so that a later stamp can write its value in
// place without moving anything.
char hqVersionHotfixArea[96] = "Zel_VERSION_HOTFIX_NUMBER=                                       ";

namespace {
const char kImageDescription[] = "VERCON_IMAGE_DESCRIPTION=                                        ";
}  // namespace

const hq::VersionRecord hqVersionRecord = {
    HQ_VR_RELEASE,
    HQ_VR_BUILD_AREA,
    "",
    HQ_VR_BUILD_TIME,
    HQ_VR_FAMILY,
    HQ_VR_TOKEN5,
    HQ_VR_FAMILY,
    HQ_VR_TOKEN7,
    "",
    "version",
    "::",
    "",
    hqVersionHotfixArea,
    HQ_VR_TOKEN13,
    kImageDescription,
    HQ_VR_PLATFORM,
    HQ_VR_DATE_TEXT,
    {},
};
