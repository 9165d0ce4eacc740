/*
 * Opens streams by extension name and checks the lines that come out, or the post left on the
 * kernel's sink when no stream is returned. The two fixtures differ in the module folder they
 * configure: one can load the file extension from it, the other finds nothing there.
 */
#include <fstream>
#include <string>
#include <vector>

#include "hq/hqfileio.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class StreamOpenTest : public KernelTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp() so that the folder is already in the configuration when the base
    // class uses it.
    config_.moduleDir = HQ_KERNEL_LIB_DIR;
    KernelTest::SetUp();
  }
  // The parameters point into path and live on this stack frame, so they are valid only during the
  // call. Returns null when the open fails; otherwise the caller releases the stream.
  Stream* open(const char16_t* extension, uint32_t length, const std::u16string& path) {
    FileStreamParams params{path.data(), static_cast<uint32_t>(path.size()), 0, 0};
    StreamOpenSpec spec{extension, length, &params, 0};
    return kernel_->hqStreamOpen(&spec, kernel_->statusSink(), 0);
  }
};

TEST_F(StreamOpenTest, FileExtensionServesTheLinesOfAFile) {
  std::string path = (dir_ / "source.ldif").string();
  // The temporary file object closes at the end of this statement, so the content is on disk
  // before the open. One line ends in CR LF and one in LF, and neither ending may appear in the
  // lines read.
  std::ofstream(path) << "dn: cn=one\r\ncn: one\n";
  Stream* stream = open(u"hqfileio", 8, std::u16string(path.begin(), path.end()));
  ASSERT_NE(stream, nullptr);
  std::vector<std::u16string> lines;
  CountedText line{};
  while (stream->readLine(&line, 1024) == HQ_OK) lines.emplace_back(line.text, line.length);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"dn: cn=one", u"cn: one"}));
  stream->release();
}

TEST_F(StreamOpenTest, OtherExtensionsAndMissingFilesFail) {
  EXPECT_EQ(open(u"hqother", 7, u"/tmp/x"), nullptr);
  EXPECT_EQ(defaultSink().recentPosts().back().msgId, HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(open(u"hqfileio", 8, u"/no/such/file"), nullptr);
  EXPECT_EQ(defaultSink().recentPosts().back().severity, HQ_SEV_ERROR);
}

// A module folder without the file extension: the failure names the extension.
class StreamOpenWithoutFileIoTest : public StreamOpenTest {
 protected:
  void SetUp() override {
    config_.moduleDir = dir_.string();
    // Calls the base fixture directly, because StreamOpenTest::SetUp() would put the real module
    // folder back.
    KernelTest::SetUp();
  }
};

TEST_F(StreamOpenWithoutFileIoTest, FailureNamesTheExtension) {
  EXPECT_EQ(open(u"hqfileio", 8, u"/tmp/x"), nullptr);
  const SinkPost post = defaultSink().recentPosts().back();
  EXPECT_EQ(post.msgId, HQ_E_EXT_LOAD_FAILED);
  EXPECT_NE(post.text.find(u"hqfileio"), std::u16string::npos);
}

}  // namespace
}  // namespace hq::test
