/*
 * Builds a request in stages: the texts are checked, the fields are written as tag, 16-bit size
 * and value into a temporary tail, and the tail is then framed behind the magic and the version.
 * Major versions below 2 get a fixed 33-byte packet with an optional short tail; later ones get a
 * byte-order byte, a 32-bit body length and, unless the body is empty, four flag bytes before the
 * fields. The tail can carry the secret, so it is wiped before the function returns.
 */
#include "tools/bridge_client/bridge_request_writer.h"

#include <string.h>

#include <utility>

namespace bridgeclient {
namespace {

constexpr uint8_t kMagic[4] = {0xB7, 'H', 'Q', 'B'};
constexpr size_t kV1FixedSize = 33;
constexpr size_t kV1NoRedirectAt = 29;
constexpr uint8_t kV1NoRedirect = 9;
constexpr size_t kV1HostFormAt = 31;
constexpr size_t kV1TailFlagAt = 32;
constexpr size_t kV1TailMost = 255;
constexpr uint8_t kV2NoRedirect = 0x20;

struct TextField {
  uint8_t tag;
  const char* name;
  const std::u16string RequestFields::*text;
  size_t mostUnits;
};

// In tag order; the class identifier (tag 3) sits between SVID and login.
constexpr TextField kTexts[] = {
    {1, "server name", &RequestFields::serverName, 256},
    {2, "SVID", &RequestFields::svid, 64},
    {4, "login name", &RequestFields::login, 256},
    {5, "secret", &RequestFields::secret, 1024},
    {6, "locale", &RequestFields::locale, 64},
    {7, "resource", &RequestFields::resource, 4096},
    {8, "application name", &RequestFields::application, 256},
};
constexpr uint8_t kClassIdTag = 3;

class Writer {
 public:
  Writer(std::vector<uint8_t>* out, bool bigEndian) : out_(out), bigEndian_(bigEndian) {}

  void u16(uint16_t value) {
    uint8_t high = uint8_t(value >> 8), low = uint8_t(value);
    out_->push_back(bigEndian_ ? high : low);
    out_->push_back(bigEndian_ ? low : high);
  }
  // The halves are ordered here and the bytes within each by u16: 0x00112233 goes out as 00 11 22
  // 33 big-endian and 33 22 11 00 little-endian.
  void u32(uint32_t value) {
    u16(uint16_t(bigEndian_ ? value >> 16 : value));
    u16(uint16_t(bigEndian_ ? value : value >> 16));
  }
  // The size fits 16 bits because checkTexts ran first: the longest text allowed, 4096 units,
  // takes 8192 bytes.
  void head(uint8_t tag, size_t size) {
    out_->push_back(tag);
    u16(uint16_t(size));
  }
  void text(const std::u16string& units) {
    for (char16_t unit : units) u16(unit);
  }
  // Memory holds the first three fields little-endian; the request holds them in its order.
  void classId(const std::array<uint8_t, 16>& id) {
    // id[3] is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    u32(uint32_t(id[0] | id[1] << 8 | id[2] << 16) | uint32_t(id[3]) << 24);
    u16(uint16_t(id[4] | id[5] << 8));
    u16(uint16_t(id[6] | id[7] << 8));
    out_->insert(out_->end(), id.begin() + 8, id.end());
  }

 private:
  std::vector<uint8_t>* out_;
  bool bigEndian_;
};

bool checkTexts(const RequestFields& fields, std::string* error) {
  for (const TextField& field : kTexts) {
    const std::u16string& text = fields.*field.text;
    if (text.size() > field.mostUnits) {
      *error = std::string("the ") + field.name + " is longer than " +
               std::to_string(field.mostUnits) + " UTF-16 units";
      return false;
    }
    if (text.find(u'\0') != std::u16string::npos) {
      *error = std::string("the ") + field.name + " holds U+0000";
      return false;
    }
  }
  return true;
}

// The fields' bytes, reserved at once so that no copy of the secret is left in freed memory.
size_t fieldsSize(const RequestFields& fields) {
  size_t size = fields.classId ? 3 + 16 : 0;
  for (const TextField& field : kTexts)
    if (!(fields.*field.text).empty()) size += 3 + 2 * (fields.*field.text).size();
  return size;
}

void writeFields(const RequestFields& fields, bool bigEndian, std::vector<uint8_t>* out) {
  out->reserve(fieldsSize(fields));
  Writer writer(out, bigEndian);
  for (const TextField& field : kTexts) {
    // Tested before the empty-text skip below, so the class identifier is written in its place
    // even when there is no login name.
    if (field.tag == kClassIdTag + 1 && fields.classId) {
      writer.head(kClassIdTag, 16);
      writer.classId(*fields.classId);
    }
    const std::u16string& text = fields.*field.text;
    if (text.empty()) continue;
    writer.head(field.tag, text.size() * 2);
    writer.text(text);
  }
}

bool writeOld(const RequestForm& form, const std::vector<uint8_t>& fields,
              std::vector<uint8_t>* out, std::string* error) {
  if (fields.size() > kV1TailMost) {
    *error = "the fields of a version " + std::to_string(form.major) + " request take " +
             std::to_string(fields.size()) + " bytes, more than " + std::to_string(kV1TailMost);
    return false;
  }
  // Six header bytes are already there; growing to 33 zero-fills the others, and the lines below
  // set theirs by position.
  out->resize(kV1FixedSize);
  (*out)[kV1NoRedirectAt] = form.noRedirect ? kV1NoRedirect : 0;
  (*out)[kV1HostFormAt] = form.hostForm ? 1 : 0;
  if (fields.empty()) return true;
  (*out)[kV1TailFlagAt] = 1;
  out->push_back(uint8_t(fields.size()));
  out->insert(out->end(), fields.begin(), fields.end());
  return true;
}

void writeNew(const RequestForm& form, const std::vector<uint8_t>& fields,
              std::vector<uint8_t>* out) {
  // With neither fields nor the flag, the body is left out and its length is 0. Otherwise the four
  // flag bytes count too: a server name "ws" takes 3 + 4 = 7 bytes, so the length is 11.
  bool empty = fields.empty() && !form.noRedirect;
  uint32_t body = empty ? 0 : uint32_t(4 + fields.size());
  out->push_back(form.bigEndian ? 0 : 1);
  out->push_back(0);
  Writer(out, form.bigEndian).u32(body);
  if (empty) return;
  out->insert(out->end(), {0, uint8_t(form.noRedirect ? kV2NoRedirect : 0), 0, 0});
  out->insert(out->end(), fields.begin(), fields.end());
}

}  // namespace

RequestFields::~RequestFields() {
  explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
}

bool writeBridgeRequest(const RequestForm& form, const RequestFields& fields,
                        std::vector<uint8_t>* out, std::string* error) {
  if (!checkTexts(fields, error)) return false;
  bool old = form.major < 2;
  std::vector<uint8_t> tail;
  writeFields(fields, old ? false : form.bigEndian, &tail);
  out->clear();
  // Room for the larger framing, 33 + 1 bytes; the newer one needs 16. The appends below then do
  // not reallocate, which would leave a copy of the secret in freed memory.
  out->reserve(kV1FixedSize + 1 + tail.size());
  out->assign(std::begin(kMagic), std::end(kMagic));
  out->push_back(form.major);
  out->push_back(form.minor);
  bool written = true;
  if (old) written = writeOld(form, tail, out, error);
  else writeNew(form, tail, out);
  // Runs on failure too; *out then holds just the six header bytes.
  wipeBytes(tail);
  return written;
}

void wipeBytes(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace bridgeclient
