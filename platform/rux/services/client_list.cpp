#include "platform/rux/services/client_list.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/rux/runtime_memory.h"

namespace hq::rux {

namespace {

Status copyText(const std::u16string& text, RuxString** out) {
  if (Status status = makeString(static_cast<uint32_t>(text.size()), out); status != HQ_OK)
    return status;
  std::copy(text.begin(), text.end(), (*out)->text());
  return HQ_OK;
}

// The arrays made so far go with their strings.
struct Made {
  RuxArray* users = nullptr;
  RuxArray* hosts = nullptr;
  RuxArray* times = nullptr;

  ~Made() {
    for (RuxArray* array : {users, hosts, times})
      if (array) freeArray(array, true);
  }
};

}  // namespace

Status clientArrays(const std::vector<ClientSession>& sessions, RuxArray** users,
                    RuxArray** hosts, RuxArray** enterTimes) {
  Made made;
  uint64_t count = sessions.size();
  Status status = makeArray(RUX_ARRAY_STRING, count, &made.users);
  if (status == HQ_OK) status = makeArray(RUX_ARRAY_STRING, count, &made.hosts);
  if (status == HQ_OK) status = makeArray(RUX_ARRAY_DATE_TIME, count, &made.times);
  for (uint64_t i = 0; status == HQ_OK && i < count; ++i) {
    status = copyText(sessions[i].user, &made.users->strings()[i]);
    if (status == HQ_OK) status = copyText(sessions[i].host, &made.hosts->strings()[i]);
    static_cast<double*>(made.times->elements)[i] = sessions[i].enterTime;
  }
  if (status != HQ_OK) return status;
  *users = std::exchange(made.users, nullptr);
  *hosts = std::exchange(made.hosts, nullptr);
  *enterTimes = std::exchange(made.times, nullptr);
  return HQ_OK;
}

}  // namespace hq::rux
