/*
 * Implements the tracking pool, the message renderer and the fixture that ties them to a processor
 * record. SetUp installs the test kernel, fills the record and binds a call context; the model
 * builder is made later, on first use, from that record and context. Loggers and sink store
 * messages in the form lbRenderMessage gives them, and messages() picks them out again by id.
 * TearDown undoes this in dependency order, since the builder's records need the context, the
 * locks and the pool.
 */
#include "balancer/testsupport/lb_test_processor.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "balancer/model/records/lb_conn_insts.h"
#include "hq/host_map.h"
#include "runtime/frame/module_frame.h"

namespace hq::testing {

// Frees what is still allocated without reporting it, so a test that looks for leaks has to check
// live() itself.
LbTestPool::~LbTestPool() {
  for (auto& [block, size] : live_) std::free(block);
}

void* LbTestPool::hqPoolAlloc(uint64_t size, uint32_t flags) {
  std::lock_guard lock(mutex_);
  // Allocations are counted only while a failure is armed, and it strikes once: after
  // failAllocation(2) the next call makes the count 1 and succeeds, the second reaches 2 and
  // returns null, the third succeeds again.
  if (failAt_ != 0 && ++allocations_ == failAt_) return nullptr;
  // A request for 0 bytes takes one byte, so that null always means failure; live_ still records
  // the size asked for.
  void* block = (flags & HQ_POOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (block) live_[block] = size;
  return block;
}

void LbTestPool::hqPoolFree(void* block) {
  if (!block) return;
  std::lock_guard lock(mutex_);
  // A foreign block is reported and left alone, because passing it to free could corrupt the heap.
  if (live_.erase(block) == 0) {
    ADD_FAILURE() << "free of a block this pool did not hand out";
    return;
  }
  std::free(block);
}

// Always moves to a new block, so stale pointers into the old one show up. The request counts
// towards failAllocation, and when it fails the old block stays allocated and unchanged.
void* LbTestPool::hqPoolRealloc(void* block, uint64_t size, uint32_t flags) {
  void* grown = hqPoolAlloc(size, flags);
  if (!grown || !block) return grown;
  {
    std::lock_guard lock(mutex_);
    auto old = live_.find(block);
    // Copies the smaller of both sizes: going from 16 to 8 bytes copies 8. The lock's scope ends
    // before hqPoolFree, which takes the same non-recursive mutex.
    if (old != live_.end()) std::memcpy(grown, block, old->second < size ? old->second : size);
  }
  hqPoolFree(block);
  return grown;
}

size_t LbTestPool::live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void LbTestPool::failAllocation(uint64_t n) {
  std::lock_guard lock(mutex_);
  failAt_ = n;
  allocations_ = 0;
}

namespace {

void appendAscii(std::u16string& out, const std::string& text) { out.append(text.begin(), text.end()); }

// Takes the arguments of one directive of a catalogue format and appends their rendering.
const char16_t* renderDirective(const char16_t* at, va_list& args, std::u16string& out) {
  int precision = -1;
  while (*at == u'-' || *at == u'0' || *at == u'+' || *at == u' ' || *at == u'#') ++at;
  // A width given as * is an argument of its own and must be taken, though it is ignored, or the
  // later directives would read the wrong arguments.
  if (*at == u'*') {
    (void)va_arg(args, int);
    ++at;
  }
  while (*at >= u'0' && *at <= u'9') ++at;
  if (*at == u'.') {
    ++at;
    if (*at == u'*') {
      precision = va_arg(args, int);
      ++at;
    } else {
      while (*at >= u'0' && *at <= u'9') ++at;
    }
  }
  int longs = 0;
  bool narrow = false;
  for (; *at == u'l' || *at == u'h'; ++at) {
    if (*at == u'l') ++longs;
    else narrow = true;
  }
  out += u' ';
  // The type read must match what the caller passed. Only ll selects a 64-bit integer, and h
  // before s selects char text.
  switch (*at) {
    case u's':
      if (narrow) {
        const char* text = va_arg(args, const char*);
        appendAscii(out, text ? text : "(null)");
      } else {
        const char16_t* text = va_arg(args, const char16_t*);
        if (!text) out += u"(null)";
        else if (precision >= 0) out.append(text, precision);
        else out += text;
      }
      break;
    case u'd':
    case u'i':
      appendAscii(out, longs >= 2 ? std::to_string(va_arg(args, long long)) : std::to_string(va_arg(args, int)));
      break;
    case u'u':
    case u'x':
    case u'X': {
      unsigned long long value = longs >= 2 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
      char text[32];
      std::snprintf(text, sizeof text, *at == u'u' ? "%llu" : "0x%llx", value);
      appendAscii(out, text);
      break;
    }
    case u'c':
      out += static_cast<char16_t>(va_arg(args, int));
      break;
    case u'f':
      appendAscii(out, std::to_string(va_arg(args, double)));
      break;
    case u'p':
      (void)va_arg(args, void*);
      out += u"(pointer)";
      break;
    default:
      out += u'?';
      break;
  }
  // Stays on the terminator when the format ends inside a directive, so the caller's loop stops
  // there.
  return *at ? at + 1 : at;
}

}  // namespace

// Drops the literal text and keeps the arguments: for id 5 with the text "Host %s has %d", the
// arguments A and 3 give "#5 A 3". An id without a catalogue row gives just "#5".
std::u16string lbRenderMessage(uint32_t msgId, va_list args) {
  std::u16string out = u"#";
  appendAscii(out, std::to_string(msgId));
  const StatusRow* row = statusRowFind(msgId);
  if (!row) return out;
  va_list copy;
  // Works on a copy so that the caller's list is not advanced; the helper takes it by reference,
  // so each directive continues where the previous one stopped.
  va_copy(copy, args);
  for (const char16_t* at = row->text; *at;) {
    if (*at++ != u'%') continue;
    if (*at == u'%') {
      ++at;
      continue;
    }
    at = renderDirective(at, copy, out);
  }
  va_end(copy);
  return out;
}

LbModelTest::LbModelTest() = default;
LbModelTest::~LbModelTest() = default;

void LbModelTest::SetUp() {
  ASSERT_NE(kernel.real(), nullptr);
  hqKernel = &kernel;
  hqRuxSessionFactoryForget();
  kernel.runtime.factory = &contexts;
  processor.sessionFactory = &contexts;
  processor.pool = &pool;
  processor.statusSink = &sink;
  processor.initLogger = &initLogger;
  processor.runtimeLogger = &runtimeLogger;
  LockAttrs attrs;
  processor.stateLock = kernel.hqLockCreate(&attrs, &sink, "LBStateLock");
  processor.refreshLock = kernel.hqLockCreate(&attrs, &sink, "LBRefreshLock");
  processor.stampLock = kernel.hqLockCreate(&attrs, &sink, "StampLock");
  ASSERT_TRUE(processor.stateLock && processor.refreshLock && processor.stampLock);
  RuxFactoryCell cell{&contexts, &pool};
  bound_.emplace(&cell);
  ASSERT_EQ(bound_->status(), HQ_OK);
  ctx = bound_->get();
}

// The builder keeps the ctx of the first call, so SetUp must have bound it by then.
LbModelBuilder& LbModelTest::model() {
  if (!model_) model_.emplace(&processor, ctx);
  return *model_;
}

void LbModelTest::withProcessList(LbConnInst* parent) {
  MapAttrs attrs;
  attrs.flags = 0x20000000u;
  parent->processInstances = kernel.hqMapCreate(&attrs, &sink, "Process Instance List");
  parent->processInstances->hqMapSetEntryDestroy(lbProcInstEntryFree, &processor);
  processLists_.push_back(parent->processInstances);
}

void LbModelTest::releaseProcessLists() {
  for (HostMap* map : processLists_) map->release();
  // Clearing the list lets a test release early and TearDown call this again without a second
  // release.
  processLists_.clear();
}

// GoogleTest calls this even after a fatal failure in SetUp, hence the null checks on the locks.
// The builder goes before the context it uses, and the kernel pointer is cleared last.
void LbModelTest::TearDown() {
  releaseProcessLists();
  model_.reset();
  bound_.reset();
  ctx = nullptr;
  for (HostLock** lock : {&processor.stateLock, &processor.refreshLock, &processor.stampLock}) {
    if (*lock) (*lock)->release();
    *lock = nullptr;
  }
  processor.clusters.free(&pool);
  lbProcessorNoteClusters(&processor);
  processor.hosts.free(&pool);
  processor.machines.free(&pool);
  hqRuxSessionFactoryForget();
  hqKernel = nullptr;
}

std::vector<LbModelTest::Logged> LbModelTest::messages(const RecordingLogger& logger, uint32_t msgId) {
  std::u16string head = u"#";
  appendAscii(head, std::to_string(msgId));
  std::vector<Logged> out;
  for (const LogRecord& record : logger.records) {
    if (record.text.compare(0, head.size(), head) != 0) continue;
    std::u16string rest = record.text.substr(head.size());
    // Rejects longer ids with the same digits in front: looking for 12, "#123 A" leaves "3 A" and
    // is skipped, while "#12" alone leaves nothing and is kept.
    if (!rest.empty() && rest[0] != u' ') continue;
    out.push_back({record.level, rest});
  }
  return out;
}

}  // namespace hq::testing
