// The "user=U pass=W" text with which the processor connects to a peer or a server. It holds a
// password: every buffer that held one is wiped before it is freed, and nothing of it is logged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "balancer/algsupport/connections/lb_connect_options.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/credentials/lb_credentials_file.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/rux_metadata.h"
#include "hq/rux_remote.h"
#include "runtime/frame/module_frame.h"

namespace hq {

namespace {

constexpr char16_t kUserWord[] = u"user=";
constexpr char16_t kPassWord[] = u" pass=";
constexpr uint64_t kUserWordLength = 5;
constexpr uint64_t kPassWordLength = 6;
// The own-login file is a few short lines; anything longer is not one.
constexpr size_t kLoginFileMax = 4096;
constexpr size_t kPathMax = 4096;

void wipe(std::string& text) {
  lbalgWipe(text.data(), text.size());
  text.clear();
}

void freeRuntimeSecret(CallCtx* ctx, RuxString* text) {
  if (!text) return;
  lbalgWipe(text->text(), text->byteCount);
  ctx->ctxOps->freeString(ctx, 1, text);
}

Status failCall(CallCtx* ctx, Status status) {
  return ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
}

Status compose(LbProcessor* processor, const char16_t* user, uint64_t userLength,
               const char16_t* password, uint64_t passwordLength, char16_t** text,
               uint32_t* length) {
  uint64_t units = kUserWordLength + lbalgEncodedLength(user, userLength) + kPassWordLength +
                   lbalgEncodedLength(password, passwordLength);
  auto* buffer =
      static_cast<char16_t*>(processor->pool->hqPoolAlloc((units + 1) * sizeof(char16_t), 0));
  if (!buffer) return HQ_E_NOMEM;
  char16_t* end = std::copy(kUserWord, kUserWord + kUserWordLength, buffer);
  end = lbalgEncodeValue(user, userLength, end);
  end = std::copy(kPassWord, kPassWord + kPassWordLength, end);
  end = lbalgEncodeValue(password, passwordLength, end);
  *end = u'\0';
  *text = buffer;
  *length = static_cast<uint32_t>(end - buffer);
  return HQ_OK;
}

// The credential the metadata interface's server keeps for the login; the interface's use is
// the caller's.
Status lookup(LbProcessor* processor, CallCtx* ctx, RuxMetadataInterface* metadata, const char16_t* login,
              uint32_t loginLength, char16_t** text, uint32_t* length) {
  RuxString* name = nullptr;
  Status status = ctx->ctxOps->newString(ctx, 1, login ? loginLength : 0, &name);
  RuxString* user = nullptr;
  RuxString* password = nullptr;
  if (status == HQ_OK) {
    if (login && loginLength) std::memcpy(name->text(), login, loginLength * sizeof(char16_t));
    status = metadata->lookupCredential(ctx, name, &user, &password);
  }
  if (status == HQ_OK) {
    status = compose(processor, lbTextOf(user), user ? user->units() : 0,
                     lbTextOf(password), password ? password->units() : 0, text,
                     length);
  } else {
    status = failCall(ctx, status);
  }
  freeRuntimeSecret(ctx, password);
  if (user) ctx->ctxOps->freeString(ctx, 1, user);
  if (name) ctx->ctxOps->freeString(ctx, 1, name);
  return status;
}

// The credential this process's metadata server keeps for the login.
Status fromMetadata(LbProcessor* processor, CallCtx* ctx, const char16_t* login,
                    uint32_t loginLength, char16_t** text, uint32_t* length) {
  RuxMetadataInterface* metadata = nullptr;
  Status status = ctx->ctxOps->metadataInterface(ctx, &kLbMetadataIid, &metadata, 0);
  if (status != HQ_OK) return failCall(ctx, status);
  status = lookup(processor, ctx, metadata, login, loginLength, text, length);
  metadata->release(ctx, 0);
  return status;
}

// The credential the parent's metadata server keeps for the login, asked through the parent over
// the peer connection (which the parent offers its own account only). The parent's lock is held
// shared for the calls, as for every call to a peer.
Status fromParent(LbProcessor* processor, CallCtx* ctx, LbPeer* parent, const char16_t* login,
                  uint32_t loginLength, char16_t** text, uint32_t* length) {
  HostLock* lock = parent->lock;
  if (lock) {
    if (Status status = lock->hqLockAcquire(0, 1)) return failCall(ctx, status);
  }
  RuxRemoteInterface* remote = parent->remote ? parent->remote->asRemote() : nullptr;
  RuxRemoteInterface* relay = nullptr;
  Status status = remote ? remote->query(ctx, kLbMetadataIid, &relay, 0) : LB_E_NO_INTERFACE;
  RuxMetadataInterface* metadata = nullptr;
  if (status == HQ_OK) status = ctx->ctxOps->relayedMetadataInterface(ctx, relay, &metadata);
  if (relay) relay->release(ctx, nullptr);
  if (status == HQ_OK) {
    status = lookup(processor, ctx, metadata, login, loginLength, text, length);
    metadata->release(ctx, 0);
  } else {
    status = failCall(ctx, status);
  }
  if (lock) lock->hqLockRelease();
  return status;
}

// The path "OSENV.HQ_OWN_LOGIN_FILE" names, in 8 bits.
Status loginFilePath(std::string* path) {
  char16_t text[kPathMax + 1] = {};
  uint64_t size = kPathMax * sizeof(char16_t);
  Status status = hqKernel->hqNamedValueGet(u"OSENV.HQ_OWN_LOGIN_FILE", 23, HQ_NV_TEXT, text, &size);
  if (status != HQ_OK) return HQ_E_NOT_SUPPORTED;
  path->clear();
  for (uint64_t i = 0; i < size / sizeof(char16_t) && text[i]; ++i) {
    if (text[i] > 0x7F) return HQ_E_INVALID_ARG;
    path->push_back(static_cast<char>(text[i]));
  }
  return path->empty() ? HQ_E_NOT_SUPPORTED : HQ_OK;
}

// The file's text, when only this process's user can read or change it.
Status readProtected(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return HQ_E_NOT_SUPPORTED;
  struct stat info {};
  Status status = HQ_OK;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0 || info.st_size > static_cast<off_t>(kLoginFileMax))
    status = HQ_E_PERMISSION_DENIED;
  if (status == HQ_OK) {
    content->resize(kLoginFileMax);
    ssize_t got = ::read(fd, content->data(), kLoginFileMax);
    if (got < 0) {
      status = HQ_E_PERMISSION_DENIED;
      got = 0;
    }
    // Wiped before it shrinks, so no copy of the password stays behind the new end.
    lbalgWipe(content->data() + got, kLoginFileMax - static_cast<size_t>(got));
    content->resize(static_cast<size_t>(got));
  }
  ::close(fd);
  return status;
}

// The process's own login, from the file of mode 0600 that "OSENV.HQ_OWN_LOGIN_FILE"
// names.
Status fromOwnLogin(LbProcessor* processor, char16_t** text, uint32_t* length) {
  std::string path;
  Status status = loginFilePath(&path);
  if (status != HQ_OK) return status;
  std::string content;
  status = readProtected(path, &content);
  LbOwnLogin login;
  if (status == HQ_OK) status = lbalgParseOwnLogin(content, &login);
  wipe(content);
  if (status != HQ_OK) return status;
  return compose(processor, login.user.data(), login.user.size(), login.password.data(),
                 login.password.size(), text, length);
}

}  // namespace

Status lbalgBuildCredentials(LbProcessor* processor, CallCtx* ctx, const char16_t* login,
                             uint32_t loginLength, char16_t** text, uint32_t* length) {
  *text = nullptr;
  *length = 0;
  if (!processor->trustedPeers) return fromMetadata(processor, ctx, login, loginLength, text, length);
  LbCluster* first = processor->firstCluster.load();
  LbPeer* parent = first ? first->parentPeer.load() : nullptr;
  // A parent that is this hatcher asks nobody: its own login serves.
  if (parent && !parent->isLocal && parent != first->localPeer)
    return fromParent(processor, ctx, parent, login, loginLength, text, length);
  return fromOwnLogin(processor, text, length);
}

void lbalgFreeCredentials(LbProcessor* processor, char16_t* text, uint32_t length) {
  if (!text) return;
  lbalgWipe(text, (static_cast<size_t>(length) + 1) * sizeof(char16_t));
  processor->pool->hqPoolFree(text);
}

}  // namespace hq
