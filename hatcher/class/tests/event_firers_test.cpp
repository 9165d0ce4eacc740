/*
 * Fires hatcher and log events through the fixture's component and checks what reaches the advised
 * sinks, on which thread, and what the loggers record. A call is either delivered on the firing
 * thread or put on the source's queue for another thread, so the tests call drain() before they
 * read a sink's calls. A sink's failure or a full queue shows up in the logger and not in the
 * firer's status, while a component that is gone or locked gives HQ_RC_NO_INSTANCE. EventTraces
 * runs the same firers on a kernel that logs to a temporary file and reads the trace lines back.
 */
#include "hatcher/class/event_firers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/class/tests/event_fixture.h"

namespace hq::testing {
namespace {

using EventFirers = EventFixture;

TEST_F(EventFirers, SinkIndexAndTaskKindChooseAtOnceOrQueued) {
  for (uint32_t taskKind : {0u, 1u}) {
    for (size_t index = 0; index < EventSource::kSinkSlots; ++index) {
      SCOPED_TRACE("task kind " + std::to_string(taskKind) + ", sink " + std::to_string(index));
      // Each pass ends its event source, so each combination gets a new component. It borrows the
      // fixture's lock, which TearDown releases.
      Component fresh;
      fresh.lock = component.lock;
      fresh.compRef = &compRef;
      compRef.component = &fresh;
      fresh.hatcherEvents.setEventLogger(ShtcEvent::kServerStart, &logger);
      auto sink = std::make_shared<RecordingEventSink>();
      ASSERT_EQ(fresh.hatcherEvents.advise(index, sink), HQ_OK);
      {
        ScopedTaskKind kind(taskKind);
        EXPECT_EQ(shtcFireServerStart(&compRef, &ctx, kServer), HQ_OK);
      }
      // Delivery at once needs both task kind 1 and a sink of delivery kind 1. With task kind 1,
      // sink 3 is called at once but sink 2 is queued; with task kind 0 both are queued.
      bool atOnce = taskKind == 1 && index != 0 && index != 2 && index != 5;
      EXPECT_EQ(shtcSinkDeliveryKind(index), index == 0 ? 0u : index == 2 || index == 5 ? 2u : 1u);
      if (atOnce) {
        std::lock_guard lock(sink->mutex);
        ASSERT_EQ(sink->calls.size(), 1u);  // delivered before the firer returned
      }
      // Ending the source delivers what is queued, so the calls can be read below without the
      // sink's mutex.
      fresh.hatcherEvents.componentEnding(&ctx);
      ASSERT_EQ(sink->calls.size(), 1u);
      EXPECT_EQ(sink->threads[0] == std::this_thread::get_id(), atOnce);
      const EventCall& call = sink->calls[0];
      EXPECT_EQ(call.compRef, &compRef);
      EXPECT_EQ(call.event, ShtcEvent::kServerStart);
      ASSERT_EQ(call.arguments.size(), 1u);
      EXPECT_EQ(call.arguments[0].kind, RUX_ARG_UUID);
      EXPECT_EQ(call.arguments[0].id, kServer);
      EXPECT_EQ(ctx.appLogger, &callerLogger);
      // The fresh component dies at the end of this pass, so compRef must stop pointing at it.
      compRef.component = &component;
    }
  }
}

TEST_F(EventFirers, EachEventCarriesItsCellsToItsSource) {
  auto hatcher = std::make_shared<RecordingEventSink>();
  auto log = std::make_shared<RecordingEventSink>();
  ASSERT_EQ(component.hatcherEvents.advise(3, hatcher), HQ_OK);
  ASSERT_EQ(component.logEvents.advise(3, log), HQ_OK);
  EXPECT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_OK);
  EXPECT_EQ(shtcFireServerFailed(&compRef, &ctx, u"Logical", u"Server A"), HQ_OK);
  EXPECT_EQ(shtcFireEventLogged(&compRef, &ctx, u"App.X", u"ERROR", {u"one", u"two"}), HQ_OK);
  drain();
  // One sink gets its calls in firing order: ServerEnd first, then ServerFailed.
  ASSERT_EQ(hatcher->calls.size(), 2u);
  EXPECT_EQ(hatcher->calls[0].event, ShtcEvent::kServerEnd);
  EXPECT_EQ(hatcher->calls[0].arguments[0].kind, RUX_ARG_UUID);
  const EventCall& failed = hatcher->calls[1];
  ASSERT_EQ(failed.arguments.size(), 2u);
  EXPECT_EQ(failed.arguments[0].kind, RUX_ARG_STRING);
  EXPECT_EQ(failed.arguments[0].text, u"Logical");
  EXPECT_EQ(failed.arguments[1].text, u"Server A");
  ASSERT_EQ(log->calls.size(), 1u);
  const EventCall& logged = log->calls[0];
  ASSERT_EQ(logged.arguments.size(), 3u);
  EXPECT_EQ(logged.arguments[1].text, u"ERROR");
  EXPECT_EQ(logged.arguments[2].kind, RUX_ARG_ARRAY);
  EXPECT_EQ(logged.arguments[2].array, (std::vector<std::u16string>{u"one", u"two"}));
}

// A queued call is read after the firer returned: it must carry copies, not the caller's texts.
TEST_F(EventFirers, QueuedCallOwnsItsValues) {
  // Sinks 0 and 2 are queued under either task kind. The gate blocks the queue's thread, so the
  // call for sink 2 can still be waiting while the texts change.
  auto gate = std::make_shared<GateSink>();
  auto sink = std::make_shared<RecordingEventSink>();
  ASSERT_EQ(component.hatcherEvents.advise(0, gate), HQ_OK);
  ASSERT_EQ(component.hatcherEvents.advise(2, sink), HQ_OK);
  {
    std::u16string logical = u"Logical server";
    std::u16string server = u"Server component";
    ASSERT_EQ(shtcFireServerFailed(&compRef, &ctx, logical, server), HQ_OK);
    // Same length, so the characters are overwritten in place: a call that kept a view of them
    // would show X's, or read freed memory after the scope ends.
    logical.assign(logical.size(), u'X');
    server.assign(server.size(), u'X');
  }
  // The gate opens before the drain, which would otherwise wait for a delivery that cannot finish.
  gate->open.set_value();
  drain();
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].arguments[0].text, u"Logical server");
  EXPECT_EQ(sink->calls[0].arguments[1].text, u"Server component");
}

TEST_F(EventFirers, NoSinksOrAGoneComponent) {
  EXPECT_EQ(shtcFireServerStart(&compRef, &ctx, kServer), HQ_OK);
  auto sink = std::make_shared<RecordingEventSink>();
  ASSERT_EQ(component.hatcherEvents.advise(1, sink), HQ_OK);
  compRef.component = nullptr;
  EXPECT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_RC_NO_INSTANCE);
  EXPECT_EQ(ctx.appLogger, &callerLogger);
  compRef.component = &component;
  // The firer answers while this thread still holds the lock, so it gives up instead of waiting
  // for it.
  ASSERT_EQ(component.lock->hqLockAcquire(1, 1), HQ_OK);  // being ended: held exclusively
  EXPECT_EQ(shtcFireServerStart(&compRef, &ctx, kServer), HQ_RC_NO_INSTANCE);
  component.lock->hqLockRelease();
  drain();
  EXPECT_TRUE(sink->calls.empty());
}

// A sink that takes nothing holds the queue: calls beyond its bound are dropped, counted and logged.
TEST_F(EventFirers, AFullQueueDropsAndCounts) {
  auto gate = std::make_shared<GateSink>();
  ASSERT_EQ(component.hatcherEvents.advise(0, gate), HQ_OK);
  // If the limit were 10, 12 calls would be fired: with one inside the gate and 10 waiting, 1 is
  // dropped; with none taken yet, 2 are.
  for (size_t i = 0; i < EventQueue::kEventQueueLimit + 2; ++i)
    EXPECT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_OK);  // a drop fails no firer
  uint64_t dropped = component.hatcherEvents.queue().dropped();
  gate->open.set_value();
  drain();
  EXPECT_GE(dropped, 1u);  // the first call may still wait or already be inside the sink
  EXPECT_LE(dropped, 2u);
  // One record for each drop; the gated deliveries succeed and add none.
  ASSERT_EQ(logger.records.size(), dropped);
  EXPECT_EQ(logger.records[0].text,
            u"The ServerEnd event for sink 0 is dropped: the event queue is full (1 dropped).");
}

TEST_F(EventFirers, FailedDeliveriesAreLoggedAndRefusalsAreClear) {
  auto failing = std::make_shared<RecordingEventSink>(HQ_E_CLOSED);
  ASSERT_EQ(component.hatcherEvents.advise(4, failing), HQ_OK);
  // The firer reports success although the sink will fail: the sink's status goes to the logger
  // alone.
  EXPECT_EQ(shtcFireServerStart(&compRef, &ctx, kServer), HQ_OK);
  drain();
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, uint32_t(LOG_ERROR));
  EXPECT_EQ(logger.records[0].text, u"The ServerStart event did not reach sink 4: status 0x803fc001.");

  EventSource source;
  EXPECT_EQ(source.advise(7, std::make_shared<RecordingEventSink>()), HQ_E_INVALID_ARG);
  // The refused null leaves slot 0 free, as the next advise shows; a second sink for the taken
  // slot is then refused.
  EXPECT_EQ(source.advise(0, nullptr), HQ_E_INVALID_ARG);
  EXPECT_EQ(source.advise(0, std::make_shared<RecordingEventSink>()), HQ_OK);
  EXPECT_EQ(source.advise(0, std::make_shared<RecordingEventSink>()), HQ_E_MAP_KEY_EXISTS);
}

// ServerEnd traces on the logger named after the event, kept in the kernel's log file.
class EventTraces : public EventFixture {
 protected:
  // Set in the constructor because SetUp creates the kernel from kernelConfig, and the constructor
  // runs before it.
  EventTraces() {
    // A writable array, since mkstemp replaces the X's in place.
    char name[] = "/tmp/hqeventlogXXXXXX";
    ::close(::mkstemp(name));
    logPath = name;
    kernelConfig.logFile = logPath;
    kernelConfig.loggerLevels = {{"App.ServerHatcher.HatcherEvents.ServerEnd", LOG_TRACE}};
  }
  ~EventTraces() override { ::unlink(logPath.c_str()); }
  // The firers' lines written since the last look.
  std::vector<std::string> newTraces() {
    // Lines still held by the log writers would be missed without this flush.
    flushLogWriters();
    std::ifstream file(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
      if (line.find("ServerHatcher") != std::string::npos) lines.push_back(line);
    // The whole file is reread and the matching lines already seen are skipped: after a look that
    // found 2, a file with 3 gives back the last one.
    std::vector<std::string> fresh(lines.begin() + seen_, lines.end());
    seen_ = lines.size();
    return fresh;
  }

 private:
  std::string logPath;
  size_t seen_ = 0;
};

bool has(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

TEST_F(EventTraces, AGoneComponentAnswers8WithTheEarlyTraceOnly) {
  // SetUp gave this event the recording logger; null takes it away so that the traces reach the
  // file.
  component.hatcherEvents.setEventLogger(ShtcEvent::kServerEnd, nullptr);  // the named logger
  auto sink = std::make_shared<RecordingEventSink>();
  ASSERT_EQ(component.hatcherEvents.advise(1, sink), HQ_OK);
  ASSERT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_OK);
  std::vector<std::string> lines = newTraces();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(has(lines[0], "Rux FIRE-EVENT {compRef:")) << lines[0];
  EXPECT_TRUE(has(lines[0], "}->ServerHatcher::ServerEnd()")) << lines[0];
  EXPECT_TRUE(has(lines[1], "Rux RETURN {compRef:")) << lines[1];

  // Both refusals must look alike: status 8, the caller's logger in the context, and a single
  // early-return line instead of the pair above.
  for (bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "being ended" : "gone");
    if (ending) ASSERT_EQ(component.lock->hqLockAcquire(1, 1), HQ_OK);  // the end holds it
    else compRef.component = nullptr;
    EXPECT_EQ(shtcFireServerEnd(&compRef, &ctx, kServer), HQ_RC_NO_INSTANCE);
    EXPECT_EQ(ctx.appLogger, &callerLogger);
    lines = newTraces();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(has(lines[0], "Rux FIRE-EVENT RETURN (early) 8={compRef:")) << lines[0];
    EXPECT_TRUE(has(lines[0], "}->ServerHatcher::ServerEnd()")) << lines[0];
    // Each pass undoes its own change; otherwise the second would meet a missing component instead
    // of a locked one.
    if (ending) component.lock->hqLockRelease();
    else compRef.component = &component;
  }
  drain();
  // The one call is from the first firing; the two refused ones queued nothing.
  EXPECT_EQ(sink->calls.size(), 1u);
}

}  // namespace
}  // namespace hq::testing
