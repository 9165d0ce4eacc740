// The runtime's settings that srvhatch hands over as the kernel's named values.
#pragma once

#include <string>

namespace hq {
class HostKernel;
}

namespace hq::rux {

// The UTF-8 text of named value `name`; empty when it is not set or not text.
std::string namedSettingText(HostKernel* kernel, const char16_t* name);

}  // namespace hq::rux
