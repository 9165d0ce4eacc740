/*
 * Checks the writing direction: percentEncode and uriJoin against tables, then the builder and URI
 * objects on top of them. The function tests start from a filled output string to show that it is
 * replaced on success and emptied on refusal. The object tests pass a counting pool, free the
 * blocks they get and expect no live block at the end. One of them follows a value from encode()
 * into a parameter text and on into a finished URI, which shows that it is not encoded twice.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/extensions/hqeuri/uri_objects.h"
#include "platform/extensions/hqeuri/uri_text.h"
#include "runtime/testsupport/counting_pool.h"

namespace hq::uri {
namespace {

// None of these three units is unreserved, so percentEncode escapes them even when they are not
// listed. The list matters for unreserved units, as in the row that reserves ".".
constexpr std::u16string_view kReserved = u", /";

// One call of percentEncode; encoded is empty for a refusal because the output is cleared then.
struct EncodeCase {
  const char* name;
  std::u16string text;
  std::u16string_view reserved;
  Status status;
  std::u16string encoded;
};

TEST(PercentEncode, Table) {
  // The surrogate pair D83D DE00 is U+1F600 and becomes the four bytes F0 9F 98 80. The row with
  // the NUL gives its length, 3, since a plain literal would end at the NUL. A euro sign takes 9
  // units encoded, so 1000 of them make 9000 and run into the limit on the output rather than on
  // the input.
  const EncodeCase cases[] = {
      {"plain", u"Negotiate", kReserved, HQ_OK, u"Negotiate"},
      {"empty", u"", kReserved, HQ_OK, u""},
      {"comma and blank", u"Kerberos, NTLM", kReserved, HQ_OK, u"Kerberos%2C%20NTLM"},
      {"slash and at", u"HTTP/host.example.com@EXAMPLE.COM", kReserved, HQ_OK,
       u"HTTP%2Fhost.example.com%40EXAMPLE.COM"},
      {"unreserved kept", u"a-b.c_d~e09", kReserved, HQ_OK, u"a-b.c_d~e09"},
      {"listed unreserved unit", u"a.b", u".", HQ_OK, u"a%2Eb"},
      {"percent and query marks", u"100%?x=1&y#", u"", HQ_OK, u"100%25%3Fx%3D1%26y%23"},
      {"two-byte UTF-8", u"Gr\u00FC\u00DFe", kReserved, HQ_OK, u"Gr%C3%BC%C3%9Fe"},
      {"three-byte UTF-8", u"\u20AC5", kReserved, HQ_OK, u"%E2%82%AC5"},
      {"surrogate pair", u"\U0001F600", kReserved, HQ_OK, u"%F0%9F%98%80"},
      {"control and NUL", std::u16string(u"a\0\n", 3), kReserved, HQ_OK, u"a%00%0A"},
      {"lone high surrogate", u"a\xD83D", kReserved, HQ_E_INVALID_ARG, u""},
      {"lone low surrogate", u"\xDE00z", kReserved, HQ_E_INVALID_ARG, u""},
      {"longest text", std::u16string(HQ_URI_MAX_UNITS, u'a'), kReserved, HQ_OK,
       std::u16string(HQ_URI_MAX_UNITS, u'a')},
      {"text too long", std::u16string(HQ_URI_MAX_UNITS + 1, u'a'), kReserved, HQ_E_OUT_OF_RANGE, u""},
      {"encoding too long", std::u16string(1000, u'\u20AC'), kReserved, HQ_E_OUT_OF_RANGE, u""},
  };
  for (const EncodeCase& c : cases) {
    // Old content would show up in the comparison if percentEncode appended to it or left it after
    // a refusal.
    std::u16string out = u"stale";
    EXPECT_EQ(percentEncode(c.text, c.reserved, &out), c.status) << c.name;
    EXPECT_EQ(out, c.encoded) << c.name;
  }
}

// One call of uriJoin; uri is empty where the parts are refused.
struct JoinCase {
  const char* name;
  std::u16string host;
  uint16_t port;
  std::u16string params;
  Status status;
  std::u16string uri;
};

TEST(UriJoin, Table) {
  const JoinCase cases[] = {
      {"name host", u"hatcher.example.com", 7001, u"servername=AB", HQ_OK,
       u"rux://hatcher.example.com:7001?servername=AB"},
      {"empty parameters", u"host1", 1, u"", HQ_OK, u"rux://host1:1"},
      {"highest port", u"10.0.0.1", 65535, u"a=1", HQ_OK, u"rux://10.0.0.1:65535?a=1"},
      {"IPv6 bracketed for it", u"::1", 5000, u"a=1", HQ_OK, u"rux://[::1]:5000?a=1"},
      {"IPv6 given in brackets", u"[fe80::1:2]", 5000, u"", HQ_OK, u"rux://[fe80::1:2]:5000"},
      {"IPv6 with IPv4 tail", u"::ffff:10.1.2.3", 80, u"", HQ_OK, u"rux://[::ffff:10.1.2.3]:80"},
      {"IPv6 zone refused", u"fe80::1%eth0", 80, u"", HQ_E_INVALID_ARG, u""},
      {"IPv6 unclosed bracket", u"[::1", 80, u"", HQ_E_INVALID_ARG, u""},
      {"empty brackets", u"[]", 80, u"", HQ_E_INVALID_ARG, u""},
      {"bracket in a name", u"a]b", 80, u"", HQ_E_INVALID_ARG, u""},
      {"host encoded", u"a b/c@d\u00E9", 80, u"", HQ_OK, u"rux://a%20b%2Fc%40d%C3%A9:80"},
      {"empty host", u"", 80, u"", HQ_E_INVALID_ARG, u""},
      {"port 0", u"host", 0, u"", HQ_E_INVALID_ARG, u""},
      {"encoded parameters kept", u"h", 9, u"spn=a%2Fb,list=x%2C%20y", HQ_OK,
       u"rux://h:9?spn=a%2Fb,list=x%2C%20y"},
      {"parameters a query cannot hold", u"h", 9, u"d=a b,e=100%,f=%zz#\u00FC", HQ_OK,
       u"rux://h:9?d=a%20b,e=100%25,f=%25zz%23%C3%BC"},
      {"parameters not UTF-16", u"h", 9, u"d=\xD800", HQ_E_INVALID_ARG, u""},
      {"URI too long", u"h", 9, std::u16string(HQ_URI_MAX_UNITS - 5, u'a'), HQ_E_OUT_OF_RANGE, u""},
  };
  for (const JoinCase& c : cases) {
    // encoding and scheme keep their defaults, which have to be the pair uriJoin accepts for the
    // HQ_OK rows to pass.
    UriParts parts;
    parts.host = c.host.data();
    parts.hostLength = c.host.size();
    parts.port = c.port;
    // For empty parameters this pointer is not null; the length of 0 is what keeps the "?" out of
    // the URI.
    parts.params = c.params.data();
    parts.paramsLength = c.params.size();
    std::u16string out = u"stale";
    EXPECT_EQ(uriJoin(parts, &out), c.status) << c.name;
    EXPECT_EQ(out, c.uri) << c.name;
  }
}

TEST(UriJoin, RefusesOtherEncodingsAndSchemes) {
  std::u16string out;
  UriParts parts;
  parts.host = u"h";
  parts.hostLength = 1;
  parts.port = 1;
  parts.encoding = 26;
  EXPECT_EQ(uriJoin(parts, &out), HQ_E_INVALID_ARG);
  // Put back so that the scheme is the one thing left to refuse.
  parts.encoding = HQ_ENCODING_UTF16;
  parts.scheme = 4;
  EXPECT_EQ(uriJoin(parts, &out), HQ_E_INVALID_ARG);
}

// The address a launched server hands a disconnected client: values encoded by the builder, the
// parameter text joined by its caller, the URI made from it.
TEST(UriObjects, LaunchedServerAddress) {
  testing::CountingPool pool;
  Status status = HQ_OK;
  UriBuilder* builder = makeBuilder(u"rux://", &status);
  ASSERT_NE(builder, nullptr);
  std::u16string list = u"Kerberos, NTLM";
  char16_t* encoded = nullptr;
  uint64_t bytes = 0;
  ASSERT_EQ(builder->encode(&pool, list.data(), list.size(), HQ_ENCODING_UTF16, kReserved.data(),
                            3, &encoded, &bytes),
            HQ_OK);
  // The two escapes turn 14 units into 18, so bytes is 36 here.
  EXPECT_EQ(std::u16string(encoded, bytes / 2), u"Kerberos%2C%20NTLM");
  // The NUL lies just past the counted bytes.
  EXPECT_EQ(encoded[bytes / 2], u'\0');
  // The encoded list can stand as a value because its comma is now "%2C"; a raw one would end the
  // parameter there when the text is split.
  std::u16string params = u"servername=6F9619FF-8B86-D011-B42D-00C04FC964FF,"
                          u"securitypackage=Negotiate,securitypackagelist=" +
                          std::u16string(encoded, bytes / 2);
  pool.hqPoolFree(encoded);
  builder->release();

  UriParts parts;
  parts.host = u"hatcher.example.com";
  parts.hostLength = 19;
  parts.port = 7001;
  parts.params = params.data();
  parts.paramsLength = params.size();
  UriObject* uri = makeUri(parts, &status);
  ASSERT_NE(uri, nullptr);
  char16_t* text = nullptr;
  ASSERT_EQ(uri->text(&pool, HQ_ENCODING_UTF16, &text, &bytes), HQ_OK);
  // The triplets come through unchanged: uriJoin keeps a valid "%2C" and does not turn it into
  // "%252C".
  EXPECT_EQ(std::u16string(text, bytes / 2),
            u"rux://hatcher.example.com:7001?servername=6F9619FF-8B86-D011-B42D-00C04FC964FF,"
            u"securitypackage=Negotiate,securitypackagelist=Kerberos%2C%20NTLM");
  pool.hqPoolFree(text);
  uri->release();
  EXPECT_EQ(pool.live(), 0u);
}

TEST(UriObjects, RefusalsHandOutNothing) {
  testing::CountingPool pool;
  Status status = HQ_OK;
  EXPECT_EQ(makeBuilder(u"http://", &status), nullptr);
  EXPECT_EQ(status, HQ_E_INVALID_ARG);
  // The scheme's letters may be in either case, so this builder is made.
  UriBuilder* builder = makeBuilder(u"RUX://", &status);
  ASSERT_NE(builder, nullptr);
  // Neither null nor 0 at the start, so the checks below show that encode() cleared both before it
  // failed.
  char16_t* out = reinterpret_cast<char16_t*>(&pool);
  uint64_t bytes = 7;
  EXPECT_EQ(builder->encode(&pool, u"\xDC00", 1, HQ_ENCODING_UTF16, u"", 0, &out, &bytes),
            HQ_E_INVALID_ARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(builder->encode(&pool, u"a", 1, 29, u"", 0, &out, &bytes), HQ_E_INVALID_ARG);
  // Armed right before the call, so the encoding itself succeeds and the copy into the pool is
  // what fails.
  pool.failAllocation(1);
  EXPECT_EQ(builder->encode(&pool, u"a", 1, HQ_ENCODING_UTF16, u"", 0, &out, &bytes), HQ_E_NOMEM);
  EXPECT_EQ(out, nullptr);
  builder->release();

  UriParts parts;
  parts.host = u"h";
  parts.hostLength = 1;
  EXPECT_EQ(makeUri(parts, &status), nullptr);  // port 0
  EXPECT_EQ(status, HQ_E_INVALID_ARG);
  // The failed calls left no block behind.
  EXPECT_EQ(pool.live(), 0u);
}

}  // namespace
}  // namespace hq::uri
