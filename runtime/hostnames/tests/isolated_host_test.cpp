// The host-name list through the real hqitcp, in a child with network, mount and host-name
// namespaces of its own: only a loopback interface, a hosts file of the test's over /etc/hosts and
// a host name of the test's. Nothing can leave the machine; the resolver answers from the file.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/hostnames/hosts_list.h"

namespace hq {
namespace {

constexpr char kHostsFile[] =
    "127.0.0.1 localhost\n"
    "127.0.1.7 hqtest.example.test hqtest\n"
    "127.0.1.8 alias.example.test hqtest\n"
    "::1 localhost ip6-localhost\n";

void writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// In the child: "SKIP <why>" when the namespaces cannot be made, else "OK " and the body's answer.
[[noreturn]] void isolatedChild(int out, const std::string& hostName, const std::function<std::string()>& body) {
  auto skip = [out](const std::string& why) {
    writeAll(out, "SKIP " + why + ": " + std::strerror(errno));
    _exit(0);
  };
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0) skip("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("private mounts");
  char path[] = "/tmp/hq_hosts_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) skip("hosts file");
  writeAll(fd, kHostsFile);
  close(fd);
  if (mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) skip("bind /etc/hosts");
  if (sethostname(hostName.data(), hostName.size()) != 0) skip("sethostname");
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) skip("loopback flags");
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) skip("loopback up");
  close(sock);
  writeAll(out, "OK " + body());
  unlink(path);
  _exit(0);
}

std::string runIsolated(const std::string& hostName, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "SKIP pipe";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    isolatedChild(fds[1], hostName, body);
  }
  close(fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return answer;
}

// The list as "a|b|c", or "status 0x..." when it fails.
std::string hostsListText() {
  KernelConfig config;
  config.logFile = "/dev/null";
  KernelHandle kernel = createHostKernel(config);
  hqKernel = kernel.get();
  auto* tcp = static_cast<TcpIpService*>(kernel->hqExtLoad(u"hqitcp", 6, nullptr));
  if (!tcp) return "no hqitcp module";
  MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "hosts");
  uint32_t count = 0;
  char16_t** texts = nullptr;
  uint32_t* lengths = nullptr;
  Status status = hqRuxHostsList(nullptr, tcp, pool, nullptr, nullptr, 0, &count, &texts, &lengths);
  std::string out;
  if (status != HQ_OK) out = "status " + std::to_string(status);
  for (uint32_t i = 0; i < count; ++i) out += (i ? "|" : "") + std::string(texts[i], texts[i] + lengths[i]);
  pool->hqPoolDestroy();
  tcp->release();
  hqKernel = nullptr;
  return out;
}

struct IsolatedCase {
  const char* hostName;
  const char* list;
};

// The canonical name first; the second address's name (confirmed forward) joins the names; the
// address of both "hqtest" lines and of localhost each once; localhost never as a name. A host
// named LOCALHOST lists the interfaces' addresses and no canonical name.
const IsolatedCase kIsolatedCases[] = {
    {"hqtest", "hqtest.example.test|hqtest|alias.example.test|127.0.1.7|127.0.1.8|::1|127.0.0.1"},
    {"LOCALHOST", "LOCALHOST|127.0.0.1|::1"},
};

class IsolatedHost : public ::testing::TestWithParam<IsolatedCase> {};

TEST_P(IsolatedHost, ListsTheNamesTheHostsFileGives) {
  std::string answer = runIsolated(GetParam().hostName, hostsListText);
  if (answer.rfind("SKIP", 0) == 0) GTEST_SKIP() << "no namespaces here: " << answer;
  EXPECT_EQ(answer, std::string("OK ") + GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(Names, IsolatedHost, ::testing::ValuesIn(kIsolatedCases));

}  // namespace
}  // namespace hq
