/*
 * Feeds URI texts to readUri and checks the resulting object's parts, parameter list and rewritten
 * text against tables. Accepted texts are examined through parts(), param() and text() of one
 * object; refused ones must give null and a status, with a reason when malformed. A round trip
 * compares an object from makeUri with the one read from its text, and a last test goes through
 * the module's uriParse with a sink. The pointers parts() and param() give belong to the object,
 * so they are compared before release().
 */
#include <gtest/gtest.h>

#include <string>

#include "hq/hqeuri.h"
#include "platform/extensions/hqeuri/uri_objects.h"
#include "platform/extensions/hqeuri/uri_parse.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::uri {
namespace {

// Turns UTF-16 into UTF-8 so that expectations can be plain string literals and failure messages
// print.
std::string narrow(const char16_t* text, size_t length) {
  std::string out;
  fileio::utf8FromUtf16(std::u16string_view(text, length), out);
  return out;
}

// The parameters in one line: name=value, or the name alone, or "!" for one that does not decode;
// separated by " | ".
std::string describeParams(const UriObject* uri) {
  std::string out;
  for (uint32_t i = 0; i < uri->paramCount(); ++i) {
    UriParam param;
    if (i) out += " | ";
    // A parameter that does not decode still takes up an index, so the loop goes on after it:
    // "a=%FF,b" gives "! | b".
    if (uri->param(i, &param) != HQ_OK) {
      out += "!";
      continue;
    }
    out += narrow(param.name, param.nameLength);
    // hasValue decides about the "=", not the value's length: "user=" prints as "user=" and "y" as
    // "y".
    if (param.hasValue) out += "=" + narrow(param.value, param.valueLength);
  }
  return out;
}

std::u16string textOf(UriObject* uri) {
  testing::CountingPool pool;
  char16_t* text = nullptr;
  uint64_t bytes = 0;
  EXPECT_EQ(uri->text(&pool, HQ_ENCODING_UTF16, &text, &bytes), HQ_OK);
  std::u16string out(text, bytes / 2);
  pool.hqPoolFree(text);
  return out;
}

// One accepted text and what its object must answer. params keeps the encoding as written,
// paramList is the decoded form describeParams prints.
struct ReadCase {
  const char* name;
  std::u16string text;
  std::string host;
  uint16_t port;
  std::u16string params;
  std::string paramList;
  std::u16string written;  // the object's text
};

TEST(UriRead, Table) {
  // written differs from text where the writer has its own spelling: the scheme comes back in
  // small letters, the host's "%2f" as "%2F" because the host is decoded and encoded again, and a
  // "?" with nothing after it is dropped. Triplets in the parameters are kept, so "%c3%9F" stays
  // as it is.
  const ReadCase cases[] = {
      {"peer URI", u"rux://hatcher-a:8561?noredirect,classfactory=6F9619FF-8B86-D011-B42D-00C04FC964FF,trustedzel",
       "hatcher-a", 8561, u"noredirect,classfactory=6F9619FF-8B86-D011-B42D-00C04FC964FF,trustedzel",
       "noredirect | classfactory=6F9619FF-8B86-D011-B42D-00C04FC964FF | trustedzel",
       u"rux://hatcher-a:8561?noredirect,classfactory=6F9619FF-8B86-D011-B42D-00C04FC964FF,trustedzel"},
      {"scheme in capitals", u"RUX://H:1", "H", 1, u"", "", u"rux://H:1"},
      {"IPv6", u"rux://[::1]:5000?a=1", "::1", 5000, u"a=1", "a=1", u"rux://[::1]:5000?a=1"},
      {"IPv4 and highest port", u"rux://10.0.0.1:65535", "10.0.0.1", 65535, u"", "", u"rux://10.0.0.1:65535"},
      {"host decoded", u"rux://a%20b%2fc%40d%C3%A9:80", "a b/c@d\u00E9", 80, u"", "",
       u"rux://a%20b%2Fc%40d%C3%A9:80"},
      {"values decoded", u"rux://h:9?spn=HTTP%2Fh%40R,list=Kerberos%2C%20NTLM,g=Gr%C3%BC%c3%9Fe", "h", 9,
       u"spn=HTTP%2Fh%40R,list=Kerberos%2C%20NTLM,g=Gr%C3%BC%c3%9Fe",
       "spn=HTTP/h@R | list=Kerberos, NTLM | g=Grüße",
       u"rux://h:9?spn=HTTP%2Fh%40R,list=Kerberos%2C%20NTLM,g=Gr%C3%BC%c3%9Fe"},
      {"empty value, second =, empty pieces", u"rux://h:9?,user=,x=a=b,,y,", "h", 9, u",user=,x=a=b,,y,",
       "user= | x=a=b | y", u"rux://h:9?,user=,x=a=b,,y,"},
      {"bytes that are not UTF-8 in a value", u"rux://h:9?a=%FF,b", "h", 9, u"a=%FF,b", "! | b",
       u"rux://h:9?a=%FF,b"},
      {"question mark without parameters", u"rux://h:9?", "h", 9, u"", "", u"rux://h:9"},
  };
  for (const ReadCase& c : cases) {
    // Starts as a failure, so HQ_OK afterwards shows that readUri set it.
    Status status = HQ_E_INVALID_ARG;
    std::string why;
    UriObject* uri = readUri(c.text, HQ_ENCODING_UTF16, &status, &why);
    ASSERT_NE(uri, nullptr) << c.name << ": " << why;
    EXPECT_EQ(status, HQ_OK) << c.name;
    UriParts parts;
    uri->parts(&parts);
    EXPECT_EQ(narrow(parts.host, parts.hostLength), c.host) << c.name;
    EXPECT_EQ(parts.port, c.port) << c.name;
    EXPECT_EQ(std::u16string(parts.params, parts.paramsLength), c.params) << c.name;
    EXPECT_EQ(describeParams(uri), c.paramList) << c.name;
    EXPECT_EQ(textOf(uri), c.written) << c.name;
    uri->release();
  }
}

TEST(UriRead, Refusals) {
  const std::u16string malformed[] = {
      u"",
      u"http://h:1",
      u"rux:/h:1",
      u"rux://h",
      u"rux://h:",
      u"rux://:1",
      u"rux://h:0",
      u"rux://h:65536",
      u"rux://h:080",
      u"rux://h:+1",
      u"rux://h:1/",
      u"rux://h:1/?a",
      u"rux://h:1:2",
      u"rux://user@h:1",
      u"rux://a b:1",
      u"rux://a%ZZ:1",
      u"rux://a%3Ab:1",
      u"rux://a%0Ab:1",
      u"rux://h%FF:1",
      u"rux://h\u00E9:1",
      u"rux://[::1:1",
      u"rux://[]:1",
      u"rux://[::1]1",
      u"rux://[fe80::1%25eth0]:1",
      u"rux://[::g]:1",
      u"rux://h:1?a b",
      u"rux://h:1?a#b",
      u"rux://h:1?a=%2",
      u"rux://h:1?a=\u00FC",
  };
  for (const std::u16string& text : malformed) {
    Status status = HQ_OK;
    std::string why;
    EXPECT_EQ(readUri(text, HQ_ENCODING_UTF16, &status, &why), nullptr) << narrow(text.data(), text.size());
    EXPECT_EQ(status, HQ_E_URI_MALFORMED) << narrow(text.data(), text.size());
    EXPECT_FALSE(why.empty());
  }
  Status status = HQ_OK;
  std::string why;
  std::u16string longest = u"rux://h:1?" + std::u16string(HQ_URI_MAX_UNITS - 10, u'a');
  UriObject* uri = readUri(longest, HQ_ENCODING_UTF16, &status, &why);
  ASSERT_NE(uri, nullptr);
  uri->release();
  EXPECT_EQ(readUri(longest + u"a", HQ_ENCODING_UTF16, &status, &why), nullptr);
  EXPECT_EQ(status, HQ_E_OUT_OF_RANGE);
  // The text is well formed, so the encoding alone causes this refusal.
  EXPECT_EQ(readUri(u"rux://h:1", 26, &status, &why), nullptr);
  EXPECT_EQ(status, HQ_E_INVALID_ARG);
}

// What uriCreate writes reads back into the same parts, and a created object answers them too.
TEST(UriRead, CreatedUrisReadBack) {
  // The lengths are counted by hand in UTF-16 units and must follow any change to the literals.
  // The last entry has a blank and a stray "%" in its parameters, which are written as
  // "d=a%20b,e=100%25" and decode to the given text again.
  const UriParts given[] = {
      {HQ_ENCODING_UTF16, HQ_URI_SCHEME_RUX, u"hatcher.example.com", 19, 7001, u"servername=AB,spn=a%2Fb", 23},
      {HQ_ENCODING_UTF16, HQ_URI_SCHEME_RUX, u"[fe80::1:2]", 11, 1, nullptr, 0},
      {HQ_ENCODING_UTF16, HQ_URI_SCHEME_RUX, u"a b/c@d\u00E9", 8, 80, u"d=a b,e=100%", 12},
  };
  for (const UriParts& parts : given) {
    Status status = HQ_OK;
    UriObject* made = makeUri(parts, &status);
    ASSERT_NE(made, nullptr);
    std::u16string text = textOf(made);
    std::string why;
    UriObject* read = readUri(text, HQ_ENCODING_UTF16, &status, &why);
    ASSERT_NE(read, nullptr) << narrow(text.data(), text.size()) << ": " << why;
    UriParts a, b;
    made->parts(&a);
    read->parts(&b);
    // Both sides answer the host without brackets: "[fe80::1:2]" was given, "fe80::1:2" is
    // compared.
    EXPECT_EQ(std::u16string(a.host, a.hostLength), std::u16string(b.host, b.hostLength));
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(std::u16string(a.params, a.paramsLength), std::u16string(b.params, b.paramsLength));
    EXPECT_EQ(describeParams(made), describeParams(read));
    EXPECT_EQ(textOf(read), text);
    made->release();
    read->release();
  }
}

// The module's reading through a kernel: a refusal reaches the caller's sink with its reason.
TEST(UriRead, ModulePostsTheReason) {
  KernelHandle kernel = createHostKernel(KernelConfig{});
  ASSERT_NE(kernel, nullptr);
  auto* module = static_cast<HqUri*>(kernel->hqExtLoad(u"hqeuri", 6, nullptr));
  ASSERT_NE(module, nullptr);
  testing::RecordingSink sink;
  std::u16string bad = u"rux://h:0";
  // Three refusals, one post each: port 0 is malformed, the second has an encoding other than
  // UTF-16, the third a null text with a length.
  EXPECT_EQ(module->uriParse(bad.data(), bad.size(), HQ_ENCODING_UTF16, &sink), nullptr);
  EXPECT_EQ(module->uriParse(bad.data(), bad.size(), 26, &sink), nullptr);
  EXPECT_EQ(module->uriParse(nullptr, 3, HQ_ENCODING_UTF16, &sink), nullptr);
  ASSERT_EQ(sink.ids(), (std::vector<uint32_t>{HQ_E_URI_MALFORMED, HQ_E_INVALID_ARG, HQ_E_INVALID_ARG}));
  // The word comes from the reason readPort gives for "0".
  EXPECT_NE(narrow(sink.posts[0].text.data(), sink.posts[0].text.size()).find("port"), std::string::npos);
  std::u16string good = u"rux://h:1?trustedzel";
  UriObject* uri = module->uriParse(good.data(), good.size(), HQ_ENCODING_UTF16, &sink);
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(describeParams(uri), "trustedzel");
  uri->release();
  module->release();
}

}  // namespace
}  // namespace hq::uri
