// Stand-ins for the Slurm commands, first on PATH for the life of the object: shell scripts that
// record their argv and environment and answer what the test put in their answer files. And the
// grid extension as production loads it (through a kernel, by name), with a job callback that
// records its events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hq/hqegrid.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::testing {

class FakeSlurm {
 public:
  FakeSlurm();
  ~FakeSlurm();

  // What `command` (sbatch, squeue, scancel, sinfo) answers from now on: standard output, error
  // output, exit code and a delay.
  void answer(const std::string& command, const std::string& out, int exitCode = 0,
              const std::string& err = "", int sleepSeconds = 0);
  // The argv (without the program) and environment of every call of `command` so far.
  std::vector<std::vector<std::string>> calls(const std::string& command) const;
  std::vector<std::string> lastEnvironment(const std::string& command) const;

 private:
  void writeScript(const std::string& command);
  std::string folder_;
  std::string oldPath_;
};

struct GridEventRecord {
  uint32_t event;
  uint32_t childId;
  std::u16string host;
  bool afterSubmit;  // the job handle was already in the slot gridJobSubmit writes
};

class GridEvents {
 public:
  static GridEvents& instance();
  static void callback(uint32_t event, GridJobEvent* detail);

  // The slot gridJobSubmit writes its job into; the callback looks there.
  GridJob** slot(uint32_t childId);
  // Waits (up to 30 s) until `count` events came.
  bool waitFor(size_t count);
  std::vector<GridEventRecord> events();
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GridEventRecord> events_;
  std::deque<std::pair<uint32_t, GridJob*>> slots_;  // handed out: they stay put
};

// Where the jobs go: the stand-ins (with a settings file of the fixture's own), or the cluster the
// test runs beside (tests/e2e/slurm.py: its settings file through HQ_GRID_SETTINGS).
enum class Backing { kStandIns, kCluster };

class GridExtensionTest : public ::testing::Test {
 protected:
  explicit GridExtensionTest(std::vector<std::string> options = {"LAUNCH.ALLOWROOT"},
                             Backing backing = Backing::kStandIns);
  ~GridExtensionTest() override;

  // A session of the settings' application server "Orders" (partition batch, time-out 2 s).
  GridSession* openSession(SecurityCredential* credential = nullptr);
  // A job of `command` and `arguments` with the environment pair METAPASS.
  GridJobDesc job(const char16_t* command, const char16_t* arguments, const char16_t* hosts = nullptr);
  Status submit(GridSession* session, const GridJobDesc& desc, uint32_t childId, GridJob** out = nullptr);
  // A host session of the partition, each call bound by milliseconds; null when no grid answered.
  GridSession* openHostSession(const std::u16string& partition, const std::u16string& options,
                               uint32_t milliseconds, Status expected = HQ_OK);
  // The answer of a host query, freed; "failed" when the query failed.
  std::u16string queryHosts(GridSession* session, const std::u16string& hosts, const std::u16string& resource = {});

  std::optional<FakeSlurm> slurm_;  // with the stand-ins only
  TempFile settings_;
  KernelHandle kernel_;
  GridExtension* grid_ = nullptr;
  RecordingSink sink_;
  std::vector<GridSession*> sessions_;
  std::deque<std::u16string> texts_;  // the descriptions point into them
  const std::u16string secretName_ = u"METAPASS", secretValue_ = u"one-time-s3cret";
  GridEnvPair secret_{secretName_.data(), secretName_.size(), secretValue_.data(), secretValue_.size()};
};

}  // namespace hq::testing
