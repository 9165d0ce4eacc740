// What the LDAP source tests share: one private slapd per test program with the sample
// configuration and the scenario branches, a state pointed at it, and readable forms of sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldap/tests/slapd_server.h"
#include "hatcher/core/hatcher_state.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

std::u16string widen(const std::string& text);
std::string narrow(std::u16string_view text);

// "0x80bfc004 text": records and posts start with their message id.
std::u16string idAndText(uint32_t msgId, va_list args);

// One group as "kind|name|option=value=value,option=value" in the set's order.
std::string describeGroup(const TypedOptionGroup* group);

// The option of group named name (caseless), or null.
const TypedOption* findOption(const TypedOptionGroup* group, std::u16string_view name);

// The slapd all tests of the program share, started on first use with the sample under
// dc=example,dc=org and the scenarios under dc=test,dc=invalid.
SlapdServer& sharedSlapd();

class LdapSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Points the state at the shared server by host, port and base.
  void useDirectory(const std::string& base);
  // Points the state at url (source kind 3).
  void useUrl(const std::string& url);
  void bindAs(const std::string& name, const std::string& password);
  void nameHatcher(const std::string& name);

  Status load();
  std::vector<std::string> groups() const;  // describeGroup of each pending group
  const TypedOptionGroup* group(const std::string& name) const;  // by the name's first value
  bool logged(uint32_t msgId, uint32_t level) const;
  bool posted(uint32_t msgId) const;

  KernelHandle kernel_;
  CountingPool pool_;
  RecordingSink sink_{idAndText};
  RecordingLogger logger_{LOG_ALL, idAndText};
  HatcherState state_{};
  HatcherConfig config_{};

 private:
  std::u16string host_, base_, url_, bindName_, password_, hatcherName_, dns_;
  std::u16string hostName_ = u"build01";
  char16_t* hostNames_[1] = {};
  int32_t hostNameLengths_[1] = {};
};

}  // namespace hq::testing
