// The probe's own LoadBalance object: what a hatcher reaches through the reference the probe hands
// over in AddLoadBalancer. It serves the LoadBalance interfaces of one version and no later one,
// answers as a peer of that version would, and tells each call it runs as a line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hq/rux_class_desc.h"
#include "platform/rux/transport/remote_object.h"

namespace hqlbpeer {

struct ProbeAnswers {
  uint32_t version = 2;        // 0, 1 or 2
  std::u16string name;         // what LoadBalanceID answers
  uint32_t status = 0;         // the result of every other method
};

// The LoadBalance interface id of a version (0 to 2).
const hq::RuxUuid& loadBalanceIid(uint32_t version);

// "call METHOD", then a tab and the text of each input (an array's elements joined by commas);
// control characters show as "?" so that a call is one line.
std::string callLine(const hq::RuxMethodDesc& method,
                     const std::vector<hq::wire::CallValue>& args);

// The object, exported under the LoadBalance interface of `answers.version` or an earlier one.
// `tell` receives each call's line, on the connection's worker that runs the call.
std::shared_ptr<hq::transport::RemoteObject> makeRecordingLoadBalance(
    const ProbeAnswers& answers, std::function<void(const std::string&)> tell);

}  // namespace hqlbpeer
