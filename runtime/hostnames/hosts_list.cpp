/*
 * Builds the list of names and address texts for a host in two stages. HostLookup asks the TCP/IP
 * service for everything and gathers it in ordinary vectors; only when that has succeeded does
 * PoolList copy the texts into pool memory. hqRuxHostsList settles the inputs, clears the output
 * cells and runs both stages. Names must be in place before the addresses are worked through,
 * because each reverse lookup is compared with the names already known.
 */
#include "runtime/hostnames/hosts_list.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hq/log_level.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// The rooms are counted in char16_t units, not bytes. Each is passed as the length going in, and
// the same variable is read as the text's length coming out.
constexpr uint32_t kTextRoom = 511;
constexpr uint32_t kCanonicalRoom = 512;
// One shared limit: the addresses of the host and those added for localhost must fit in it
// together.
constexpr uint32_t kMaxAddresses = 24;
constexpr char16_t kLocalhost[] = u"localhost";

// Names are compared without regard to case, so "BOX" and "box" count as one name.
bool sameName(const std::u16string& a, const std::u16string& b) {
  return hqStrEqualNoCase16(a.data(), a.size(), b.data(), b.size()) != 0;
}
bool isLocalhost(const std::u16string& name) { return sameName(name, kLocalhost); }

Logger* defaultLogger() {
  LoggerService* service = hqKernel ? hqKernel->loggerService() : nullptr;
  return service ? service->defaultLogger() : nullptr;
}

// Collects the names and address texts through one service.
class HostLookup {
 public:
  HostLookup(TcpIpService* tcp, Logger* logger) : tcp_(tcp), logger_(logger) {}

  Status run(std::u16string hostName, const std::optional<std::u16string>& dnsName) {
    // Noted before localHostName fills the name in; afterwards the two cases could not be told
    // apart, and resolve needs to know.
    bool fromService = hostName.empty();
    if (fromService) {
      Status status = localHostName(&hostName);
      if (status != HQ_OK) return status;
    }
    std::u16string canonical;
    Status status = isLocalhost(hostName) ? resolveLocalMachine() : resolve(hostName, fromService, &canonical);
    if (status != HQ_OK) return status;
    names_.push_back(hostName);
    if (!canonical.empty() && !sameName(canonical, hostName)) names_.insert(names_.begin(), canonical);
    // Position 1 exists because hostName has been added. Host "box" with canonical "box.lan" and
    // DNS name "alias" gives "box.lan", "alias", "box"; with no separate canonical name it gives
    // "box", "alias".
    if (dnsName && !isLocalhost(*dnsName) && !isLocalhost(hostName)) names_.insert(names_.begin() + 1, *dnsName);
    for (uint32_t i = 0; i < count_; ++i) {
      status = addAddress(entries_[i]);
      if (status != HQ_OK) return status;
    }
    return HQ_OK;
  }

  // Names first, then the address texts.
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> all = names_;
    all.insert(all.end(), addresses_.begin(), addresses_.end());
    return all;
  }

 private:
  Status localHostName(std::u16string* name) {
    char16_t buffer[kTextRoom];
    uint32_t length = kTextRoom;
    Status status = tcp_->localHostName(buffer, &length, 0);
    if (status != HQ_OK) {
      HQ_LOG_MSG(logger_, LOG_ERROR, HQ_MSG_LOCAL_HOSTNAME_FAILED, status);
      return status;
    }
    name->assign(buffer, length);
    return HQ_OK;
  }

  // The machine's own addresses; without them the list still holds the name.
  Status resolveLocalMachine() {
    uint32_t room = kMaxAddresses;
    Status status = tcp_->resolveHost(nullptr, 0, nullptr, nullptr, entries_, &room, 0);
    // A failure is tolerated: count_ stays 0, so run adds no addresses and still succeeds with the
    // name alone.
    if (status != HQ_OK) {
      HQ_LOG_TEXT(logger_, LOG_DEBUG, "dnsName value lookup for localhost returned status 0x%8.8x, proceeding...",
                  status);
      return HQ_OK;
    }
    count_ = room;
    return HQ_OK;
  }

  // The name's canonical name and addresses; a name that came from the service also gets the
  // addresses of "localhost".
  Status resolve(const std::u16string& hostName, bool withLocalhost, std::u16string* canonical) {
    char16_t canonicalText[kCanonicalRoom];
    uint32_t canonicalLength = kCanonicalRoom;
    uint32_t room = kMaxAddresses;
    Status status = tcp_->resolveHost(hostName.data(), static_cast<uint32_t>(hostName.size()), canonicalText,
                                      &canonicalLength, entries_, &room, 0);
    // Unlike the lookup of the local machine, a given or local name that cannot be resolved ends
    // the whole build.
    if (status != HQ_OK) {
      HQ_LOG_MSG(logger_, LOG_ERROR, HQ_MSG_HOSTNAME_LOOKUP_FAILED, static_cast<int>(hostName.size()),
                 hostName.data(), status);
      return status;
    }
    canonical->assign(canonicalText, canonicalLength);
    count_ = room;
    if (!withLocalhost) return HQ_OK;
    // With 20 addresses stored, 4 slots remain, and the second lookup writes from entries_ + 20 so
    // that the first results survive.
    uint32_t more = kMaxAddresses - count_;
    // 9 is the number of characters in "localhost" without the terminator.
    status = tcp_->resolveHost(kLocalhost, 9, nullptr, nullptr, entries_ + count_, &more, 0);
    if (status != HQ_OK) {
      HQ_LOG_TEXT(logger_, LOG_INFO, "Lookup of localhost returned status 0x%8.8x; its addresses are left out.",
                  status);
      return HQ_OK;
    }
    count_ += more;
    return HQ_OK;
  }

  // An address text is listed once; the name it resolves back to joins the names unless it is
  // localhost or already there.
  Status addAddress(const HostAddress& entry) {
    char16_t buffer[kTextRoom];
    uint32_t length = kTextRoom;
    Status status = tcp_->addressText(&entry, buffer, &length);
    if (status != HQ_OK) {
      HQ_LOG_TEXT(logger_, LOG_ERROR, "An address of this host could not be written as text: status 0x%8.8x.", status);
      return status;
    }
    std::u16string text(buffer, length);
    // Returns before the reverse lookup, so a repeated address, for instance one found under both
    // the host and localhost, costs no second query.
    if (std::find(addresses_.begin(), addresses_.end(), text) != addresses_.end()) return HQ_OK;
    addresses_.push_back(text);
    // The previous call left the address text's length here. Without the reset, the reverse lookup
    // would be told that the buffer has only that much room.
    length = kTextRoom;
    status = tcp_->hostNameOfAddress(text.data(), static_cast<uint32_t>(text.size()), buffer, &length, 0);
    // An address without a name is no error; its text stays in the list.
    if (status != HQ_OK) {
      HQ_LOG_TEXT(logger_, LOG_TRACE, "Reverse lookup of %.*s returned status 0x%8.8x.", static_cast<int>(text.size()),
                  text.data(), status);
      return HQ_OK;
    }
    std::u16string name(buffer, length);
    if (isLocalhost(name)) return HQ_OK;
    for (const std::u16string& known : names_)
      if (sameName(known, name)) return HQ_OK;
    names_.push_back(name);
    return HQ_OK;
  }

  TcpIpService* tcp_;
  Logger* logger_;
  HostAddress entries_[kMaxAddresses];
  uint32_t count_ = 0;
  std::vector<std::u16string> names_;
  std::vector<std::u16string> addresses_;
};

// The result arrays in the pool: every text a NUL-terminated copy, one (null, 0) element at the
// end. Everything is freed again unless handed out.
class PoolList {
 public:
  explicit PoolList(MemPool* pool) : pool_(pool) {}
  ~PoolList() {
    // A null texts_ means that nothing was allocated or that all of it was handed out.
    if (!texts_) return;
    for (uint32_t i = 0; i < count_; ++i)
      if (texts_[i]) pool_->hqPoolFree(texts_[i]);
    pool_->hqPoolFree(texts_);
    if (lengths_) pool_->hqPoolFree(lengths_);
  }
  PoolList(const PoolList&) = delete;
  PoolList& operator=(const PoolList&) = delete;

  Status build(const std::vector<std::u16string>& all) {
    count_ = static_cast<uint32_t>(all.size());
    // The extra slot becomes the closing (null, 0) element: 3 texts take 4 slots. Zeroing also
    // leaves slots not yet filled null, so the destructor can skip them after a failure halfway.
    texts_ = static_cast<char16_t**>(pool_->hqPoolAlloc((count_ + 1) * sizeof(char16_t*), HQ_POOL_ZERO));
    if (!texts_) return HQ_E_NOMEM;
    lengths_ = static_cast<uint32_t*>(pool_->hqPoolAlloc((count_ + 1) * sizeof(uint32_t), HQ_POOL_ZERO));
    if (!lengths_) return HQ_E_NOMEM;
    for (uint32_t i = 0; i < count_; ++i) {
      const std::u16string& text = all[i];
      // Not zeroed, so the terminator is written by hand below. The stored length leaves it out.
      texts_[i] = static_cast<char16_t*>(pool_->hqPoolAlloc((text.size() + 1) * sizeof(char16_t), 0));
      if (!texts_[i]) return HQ_E_NOMEM;
      std::copy(text.begin(), text.end(), texts_[i]);
      texts_[i][text.size()] = u'\0';
      lengths_[i] = static_cast<uint32_t>(text.size());
    }
    return HQ_OK;
  }

  void handOut(uint32_t* count, char16_t*** texts, uint32_t** lengths) {
    *count = count_;
    *texts = texts_;
    *lengths = lengths_;
    // Clearing the members turns the destructor into a no-op; otherwise it would free what the
    // caller has just received.
    texts_ = nullptr;
    lengths_ = nullptr;
  }

 private:
  MemPool* pool_;
  uint32_t count_ = 0;
  char16_t** texts_ = nullptr;
  uint32_t* lengths_ = nullptr;
};

}  // namespace

Status hqRuxHostsList(RuxServerRecord* server, TcpIpService* tcp, MemPool* pool, Logger* logger,
                      const char16_t* host, uint64_t hostLength, uint32_t* count, char16_t*** texts,
                      uint32_t** lengths) {
  // Settled first, because the logger is passed on when the record's runtime is asked for a
  // service.
  if (!logger) logger = defaultLogger();
  if (!tcp && server && server->runtime) tcp = server->runtime->tcpService(server->pool, logger);
  std::u16string hostName = host ? std::u16string(host, hostLength) : std::u16string();
  std::optional<std::u16string> dnsName;
  if (server) {
    // Must come before the cells are cleared, or a second call would lose the stored list.
    if (server->hostCount > 0) return HQ_OK;
    // From here on the record's pool and cells replace the caller's, so the code below is the same
    // for both uses.
    pool = server->pool;
    count = &server->hostCount;
    texts = &server->hostTexts;
    lengths = &server->hostLengths;
    RuxServerValue value{};
    if (server->runtime && server->runtime->serverValue(u"DNSNAME", 7, &value) == HQ_OK && value.text)
      dnsName.emplace(value.text, value.length);
    // A DNS name of localhost overrides even a host name given by the caller, and so leads run to
    // the machine's own addresses.
    if (dnsName && isLocalhost(*dnsName)) hostName = kLocalhost;
  }
  if (!count || !texts || !lengths) return HQ_E_INVALID_ARG;
  *count = 0;
  *texts = nullptr;
  *lengths = nullptr;
  // Tested after the clearing, so this failure too leaves empty cells behind.
  if (!tcp || !pool) return HQ_E_INVALID_ARG;

  // The lookups use no pool memory of this function's own making, so a failed run has nothing to
  // free here.
  HostLookup lookup(tcp, logger);
  Status status = lookup.run(hostName, dnsName);
  if (status != HQ_OK) return status;
  PoolList list(pool);
  status = list.build(lookup.texts());
  if (status != HQ_OK) {
    HQ_LOG_TEXT(logger, LOG_ERROR, "The local host-name list could not be built: status 0x%8.8x.", status);
    return status;
  }
  list.handOut(count, texts, lengths);
  return HQ_OK;
}

}  // namespace hq
