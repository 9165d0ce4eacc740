/*
 * Runs the value parser and the password decoder over entries built by hand, without a directory.
 * Each test fills group_ through add, calls ldapEntryParseValues and, where passwords matter,
 * ldapEntryDecodePasswords after it, then checks what the group holds and, for failures, what the
 * sink recorded. TearDown frees the group and expects the pool to be empty, so each test also
 * shows that dropped and replaced values were freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/ldap/ldap_entry_values.h"
#include "hatcher/config/ldap/tests/ldap_test_support.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

using testing::CountingPool;
using testing::RecordingSink;

// Entries built as the extension builds them, for what a directory never sends.
class LdapEntryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    // The global only borrows the kernel that kernel_ holds, which is why TearDown clears it
    // before the fixture goes away.
    hqKernel = kernel_.get();
  }
  void TearDown() override {
    hqTypedOptionGroupFree(&pool_, group_);
    EXPECT_EQ(pool_.live(), 0u);
    hqKernel = nullptr;
  }

  // The copy goes by size and not up to a NUL, so that a value with a U+0000 inside arrives whole.
  // For "pw" and a NUL it takes (3 + 1) * 2 = 8 bytes, the last two for the closing 0.
  char16_t* text(const std::u16string& value) {
    auto* copy = static_cast<char16_t*>(pool_.hqPoolAlloc((value.size() + 1) * 2, 0));
    std::memcpy(copy, value.data(), value.size() * 2);
    copy[value.size()] = 0;
    return copy;
  }
  // The first call creates the group, named "cn=e", which the NUL test looks for in the posted
  // text. The group has slots for eight options and add does not count them, so a test may add
  // eight at most.
  void add(const std::u16string& name, const std::vector<std::u16string>& values) {
    if (!group_) {
      group_ = static_cast<TypedOptionGroup*>(pool_.hqPoolAlloc(sizeof(TypedOptionGroup), HQ_POOL_ZERO));
      group_->entries = static_cast<TypedOption**>(pool_.hqPoolAlloc(8 * sizeof(TypedOption*), HQ_POOL_ZERO));
      group_->name = text(u"cn=e");
      group_->nameLength = 4;
    }
    auto* option = static_cast<TypedOption*>(pool_.hqPoolAlloc(sizeof(TypedOption), HQ_POOL_ZERO));
    option->name = text(name);
    option->nameLength = name.size();
    // Without values the pointer stays null and the count 0, which is how an attribute without
    // values looks to the parser.
    if (!values.empty())
      option->values = static_cast<TypedValue**>(pool_.hqPoolAlloc(values.size() * sizeof(TypedValue*), HQ_POOL_ZERO));
    for (const std::u16string& value : values) {
      auto* v = static_cast<TypedValue*>(pool_.hqPoolAlloc(sizeof(TypedValue), HQ_POOL_ZERO));
      v->text = text(value);
      v->textLength = value.size();
      option->values[option->valueCount++] = v;
    }
    group_->entries[group_->entryCount++] = option;
  }

  KernelHandle kernel_;
  CountingPool pool_;
  RecordingSink sink_;
  testing::RecordingLogger logger_;
  TypedOptionGroup* group_ = nullptr;
};

// The empty attribute stands between two good ones, and the count of 3 shows that neither the
// failure nor the accepted empty zelVerbose takes an option out of the group. The zelPort case
// shows that the flag excuses zelVerbose alone.
TEST_F(LdapEntryValues, AttributeWithoutValuesFailsExceptVerboseOnTheHatcher) {
  struct Case {
    const char16_t* name;
    bool verboseMayBeEmpty;
    Status expected;
  };
  for (const Case& c : {Case{u"zelVerbose", true, 0}, Case{u"zelVerbose", false, SHTC_MSG_LDAP_200},
                        Case{u"zelPort", true, SHTC_MSG_LDAP_200}}) {
    SCOPED_TRACE(testing::narrow(c.name));
    // Each round needs a fresh group, because add would otherwise append to the options of the
    // round before.
    hqTypedOptionGroupFree(&pool_, group_);
    group_ = nullptr;
    sink_.posts.clear();
    add(u"zelCommand", {u"/bin/true"});
    add(c.name, {});
    add(u"zelService", {u"svc"});
    EXPECT_EQ(ldapEntryParseValues(group_, c.verboseMayBeEmpty, &pool_, &logger_, &sink_), c.expected);
    EXPECT_EQ(group_->entryCount, 3);
    if (c.expected) {
      ASSERT_EQ(sink_.posts.size(), 1u);
      EXPECT_EQ(sink_.posts[0].msgId, SHTC_MSG_LDAP_200);
      EXPECT_NE(sink_.posts[0].text.find(c.name), std::u16string::npos);
    }
  }
}

// Of the ports, "x1" is no number and 99999999999 does not fit in 32 bits, so 18001 moves to the
// front as the only value. zelProtocol loses its one value and goes with it, which leaves three of
// four options and puts zelSomethingNew at index 2. That name is not in the table, so its id is 0
// and its 12 characters stay as text.
TEST_F(LdapEntryValues, OnlyTheValuesThatParseAreKept) {
  add(u"zelPort", {u"x1", u"18001", u"99999999999"});
  add(u"zelNetMac", {u"TRUE"});
  add(u"zelProtocol", {u"Teleport"});
  add(u"zelSomethingNew", {u"kept as text"});
  ASSERT_EQ(ldapEntryParseValues(group_, false, &pool_, &logger_, &sink_), 0u);
  ASSERT_EQ(group_->entryCount, 3);
  EXPECT_EQ(group_->entries[0]->id, SHTC_ATTR_PORT);
  ASSERT_EQ(group_->entries[0]->valueCount, 1);
  EXPECT_EQ(group_->entries[0]->values[0]->value.i32, 18001);
  EXPECT_EQ(group_->entries[1]->values[0]->value.boolean, 1);
  EXPECT_EQ(group_->entries[2]->id, 0u);
  EXPECT_EQ(group_->entries[2]->values[0]->textLength, 12u);
}

TEST_F(LdapEntryValues, Base64PasswordsAreDecodedInPlace) {
  // "aGk=" decodes to "hi" and "AQID" to the bytes 1, 2 and 3, each becoming one character. The
  // bare "{base64}" has nothing after the prefix and stays as it is.
  add(u"zelUserPassword", {u"{Base64}aGk=", u"{base64}", u"plain", u"{base64}AQID"});
  add(u"zelLoginName", {u"{base64}aGk="});
  ASSERT_EQ(ldapEntryParseValues(group_, false, &pool_, &logger_, &sink_), 0u);
  ASSERT_EQ(ldapEntryDecodePasswords(group_, &pool_, &sink_), 0u);
  TypedValue** values = group_->entries[0]->values;
  EXPECT_EQ(std::u16string(values[0]->text, values[0]->textLength), u"hi");
  EXPECT_EQ(std::u16string(values[1]->text, values[1]->textLength), u"{base64}");
  EXPECT_EQ(std::u16string(values[2]->text, values[2]->textLength), u"plain");
  EXPECT_EQ(std::u16string(values[3]->text, values[3]->textLength), std::u16string(u"\1\2\3", 3));
  // Only passwords are decoded.
  EXPECT_EQ(group_->entries[1]->values[0]->textLength, 12u);
}

// A NUL would cut a command or a password short wherever it is used as a NUL-terminated text: the
// entry is refused, naming itself and the attribute, whether the NUL came as it is or from base64.
TEST_F(LdapEntryValues, ValueHoldingNulFailsNamingEntryAndAttribute) {
  struct Case {
    const char* name;
    std::u16string attribute;
    std::u16string value;
    bool inParse;  // refused by the parse, else by the password decoding
  };
  // The lengths are given because a string built from the literal alone would end at the NUL: 9
  // characters, the NUL and 6 more make 16. "AAEC" decodes to the bytes 0, 1 and 2, so its NUL
  // appears only once the password is decoded.
  const Case cases[] = {
      {"NUL in a command", u"zelCommand", std::u16string(u"/bin/true\0--evil", 16), true},
      {"NUL in an unknown attribute", u"zelSomethingNew", std::u16string(u"a\0b", 3), true},
      {"NUL in a password", u"zelUserPassword", std::u16string(u"pw\0", 3), true},
      {"NUL from a base64 password", u"zelUserPassword", u"{base64}AAEC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hqTypedOptionGroupFree(&pool_, group_);
    group_ = nullptr;
    sink_.posts.clear();
    add(u"zelLoginName", {u"u"});
    add(c.attribute, {c.value});
    add(u"zelDomainName", {u"d"});
    Status parsed = ldapEntryParseValues(group_, false, &pool_, &logger_, &sink_);
    // A failed parse is carried over and the decoder is not run, so the single post expected below
    // comes from whichever step refused the value.
    Status decoded = parsed ? parsed : ldapEntryDecodePasswords(group_, &pool_, &sink_);
    EXPECT_EQ(parsed, c.inParse ? HQ_E_LDAP_VALUE_NUL : HQ_OK);
    EXPECT_EQ(decoded, HQ_E_LDAP_VALUE_NUL);
    EXPECT_EQ(group_->entryCount, 3);  // everything stays to be freed with the group
    ASSERT_EQ(sink_.posts.size(), 1u);
    EXPECT_EQ(sink_.posts[0].msgId, HQ_E_LDAP_VALUE_NUL);
    EXPECT_NE(sink_.posts[0].text.find(u"cn=e"), std::u16string::npos);
    EXPECT_NE(sink_.posts[0].text.find(c.attribute), std::u16string::npos);
  }
}

}  // namespace
}  // namespace hq
