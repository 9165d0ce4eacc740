/*
 * Checks the order in which ProbeOutput hands lines to its writer. Calls reported before the
 * answer are held back, the answer is written first, and the held calls follow in the order they
 * came. Each test gathers the lines in a vector and compares them at the end, the last one with
 * four threads reporting calls.
 */
#include "tools/hqlbpeer/probe_output.h"

#include <gtest/gtest.h>

#include <thread>

namespace hqlbpeer {
namespace {

using Lines = std::vector<std::string>;

TEST(HqlbpeerOutput, TheAnswerComesBeforeTheCallsMadeWhileItWasAwaited) {
  Lines written;
  ProbeOutput output([&](const std::string& line) { written.push_back(line); });
  output.call("call LoadBalanceIDGet");
  output.call("call Ping\tx");
  EXPECT_TRUE(written.empty());
  output.answer("answer status 0x00000000");
  output.call("call ServerChanged\t<Server/>");
  EXPECT_EQ(written, (Lines{"answer status 0x00000000", "call LoadBalanceIDGet", "call Ping\tx",
                            "call ServerChanged\t<Server/>"}));
}

TEST(HqlbpeerOutput, ACallWithoutAnAnswerStillShowsWhatTheHatcherCalled) {
  Lines written;
  ProbeOutput output([&](const std::string& line) { written.push_back(line); });
  output.call("call LoadBalanceIDGet");
  // No answer comes in this test, so release() is what lets the held call out.
  output.release();
  output.call("call Ping\tx");
  EXPECT_EQ(written, (Lines{"call LoadBalanceIDGet", "call Ping\tx"}));
}

TEST(HqlbpeerOutput, CallsFromTheConnectionsWorkersAreWholeLines) {
  Lines written;
  ProbeOutput output([&](const std::string& line) { written.push_back(line); });
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&output, i] {
      for (int n = 0; n < 50; ++n) output.call("call " + std::to_string(i));
    });
  output.answer("answer status 0x00000000");
  for (std::thread& worker : workers) worker.join();
  // Four workers with 50 calls each and the answer make 201 lines. The vector has no lock of its
  // own, so it is read after the joins.
  ASSERT_EQ(written.size(), 201u);
  EXPECT_EQ(written[0], "answer status 0x00000000");
}

}  // namespace
}  // namespace hqlbpeer
