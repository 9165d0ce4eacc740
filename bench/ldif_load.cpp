// Load time of generated configuration files with 100, 1,000 and 10,000 servers: it must grow
// linearly, and 10,000 servers must read in well under a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "hatcher/config/ldif/ldif_load.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"

namespace {

std::string generate(int servers) {
  std::string text =
      "dn: zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org\nobjectClass: zelHatcher\n"
      "zelHatcherCn: hatcher1\nzelMachineDNSName: localhost\nzelOperatorPort: 18571\n\n";
  for (int i = 0; i < servers; ++i) {
    std::string n = std::to_string(i);
    text += "dn: zelServerCn=server" + n + ",ou=servers,dc=example,dc=org\nobjectClass: zelServer\n"
            "zelServerCn: server" + n + "\nzelMachineDNSName: localhost\nzelProtocol: Bridge\n"
            "zelPort: " + std::to_string(20000 + i % 20000) + "\n"
            "zelCommand: /opt/servers/bin/server --kind workspace\n  --instance " + n + "\n"
            "zelEnvironmentVariables: ZEL_HOME=/var/lib/servers/" + n + "\n"
            "zelNetEncrAlg: AES\nzelUserPassword:: c3ZjLXNlY3JldA==\n\n";
  }
  return text;
}

void LdifLoad(benchmark::State& state) {
  hq::KernelHandle kernel = hq::createHostKernel(hq::KernelConfig{});
  hqKernel = kernel.get();
  const std::string text = generate(static_cast<int>(state.range(0)));
  char path[] = "/tmp/hqldif_benchXXXXXX";
  int fd = mkstemp(path);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) state.SkipWithError("write");
  close(fd);
  const std::u16string path16(path, path + sizeof path - 1);
  hq::MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "bench");
  for (auto _ : state) {
    std::unique_ptr<hq::Stream, void (*)(hq::Stream*)> stream(nullptr, [](hq::Stream* s) { s->release(); });
    const char* reason = nullptr;
    hq::fileio::openFileStream(path16, stream, &reason);
    hq::LdifDefinitions defs;
    hq::shtcLdifReadRecords(stream.get(), pool, nullptr, &defs);
    benchmark::DoNotOptimize(defs.count);
    hq::hqTypedOptionSetFree(pool, defs.set);
  }
  pool->hqPoolDestroy();
  std::remove(path);
  state.SetComplexityN(state.range(0));
  hqKernel = nullptr;
}
BENCHMARK(LdifLoad)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
