// Names the metadata server of the --metadata options to the runtime (hqruxen) before anything
// binds a call context, so that the configuration load reaches it: srvhatch and hqcheckconfig.
#pragma once

#include <string>

#include "platform/rux/metadata/metadata_address.h"

namespace hq {

class HostKernel;

// `password` (the --metadata-password-file's line, or empty) is wiped in every case. False with
// *why in words when the runtime cannot be loaded or refuses the settings.
bool useMetadataServer(HostKernel* kernel, const rux::MetadataOptionTexts& options, std::u16string& password,
                       std::string* why);

}  // namespace hq
