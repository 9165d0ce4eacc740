// A server's data report: the algorithm words a launch time, is told it as a Data element (for the
// process's connection instance), and refusals and reports no algorithm keeps change nothing.
#include "balancer/model/tests/process_fixture.h"
#include "runtime/options/typed_value.h"

namespace hq::testing {
namespace {

// Calls lbServerReportData on a server made by build() and compares what the test algorithm
// recorded: `formatted` holds the times it was asked to word, `told` the updates it was given. The
// first two tests follow an accepted report from the launch time to the Data element; the table
// runs reports that must leave `told` empty.
class ReportDataTest : public ProcessReportTest {
 protected:
  static TypedValue launchTime(double seconds) {
    TypedValue value{};
    value.kind = HQ_TV_DOUBLE;
    value.value.f64 = seconds;
    return value;
  }
};

TEST_F(ReportDataTest, TheAlgorithmIsToldItsOwnDataAboutTheBridgeInstance) {
  build();
  TypedValue time = launchTime(3);
  EXPECT_EQ(server->lbServerReportData(&sink, nullptr, &time), HQ_OK);
  EXPECT_EQ(algorithm.formatted, std::vector<double>{3});
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{7, bridge, u"<Data><LaunchTime>3</LaunchTime></Data>"}}));
}

TEST_F(ReportDataTest, AProcessReportIsAboutItsConnectionInstance) {
  build();
  ASSERT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  // Drops whatever adding the process recorded, so that the comparison below sees the report
  // alone.
  algorithm.told.clear();
  TypedValue time = launchTime(2);
  EXPECT_EQ(server->lbServerReportData(&sink, key, &time), HQ_OK);
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{7, bridge, u"<Data><LaunchTime>2</LaunchTime></Data>"}}));
}

TEST_F(ReportDataTest, RefusalsAndReportsNoAlgorithmKeeps) {
  const uint8_t unknown[16] = {9};
  TypedValue time = launchTime(1);
  TypedValue load{};
  // A long instead of a double: even with the data flag set it must not reach the wording, so its
  // row expects 0 formatted times.
  load.kind = HQ_TV_LONG;
  load.value.i32 = 40;
  const struct {
    const char* what;
    bool multiBridge;
    uint32_t flags;
    const uint8_t* key;
    const TypedValue* value;
    Status formatStatus;
    Status expected;
    int formatted;
  } cases[] = {
      {"an algorithm without server data", false, 0, nullptr, &time, HQ_OK, HQ_OK, 0},
      {"a load figure", false, LBALG_SERVER_DATA, nullptr, &load, HQ_OK, HQ_OK, 0},
      {"an unknown UUID", false, LBALG_SERVER_DATA, unknown, &time, HQ_OK, LB_E_INSTANCE_UPDATE, 0},
      {"a MultiBridge cluster without UUID", true, LBALG_SERVER_DATA, nullptr, &time, HQ_OK, HQ_E_INVALID_ARG, 0},
      {"a wording that fails", false, LBALG_SERVER_DATA, nullptr, &time, HQ_E_NOMEM, HQ_E_NOMEM, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    algorithm.flags = c.flags;
    algorithm.formatStatus = c.formatStatus;
    // One algorithm object serves all rows, so a time recorded by one would be counted in the
    // next.
    algorithm.formatted.clear();
    algorithm.told.clear();
    if (c.multiBridge)
      build(LB_PEER_OBJECT_HATCHER, {9001});
    else
      build();
    EXPECT_EQ(server->lbServerReportData(&sink, c.key, c.value), c.expected);
    // The failing wording counts 1 because the algorithm was asked before it refused; the other
    // rows stop earlier, at 0.
    EXPECT_EQ(int(algorithm.formatted.size()), c.formatted);
    EXPECT_TRUE(algorithm.told.empty());
  }
}

}  // namespace
}  // namespace hq::testing
