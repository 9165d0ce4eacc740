// One method of the ServerHatcher component three ways in the same run: late-bound through
// IDispatch::Invoke with the member id asked once and kept, early-bound through the COM dual
// interface's vtable, and as an in-process Rux call through the class's interface. The component
// is real (made through the COM class factory on a configuration of this bench's own, ports
// chosen at run time), so all three end in the same implementation; the ratios printed at the end
// are what COM's edge and late binding add. IsAdministrator: no input, one truth value out.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"
#include "hq/hqhatcher.h"
#include "platform/host/host_context.h"
#include "platform/host/host_setup.h"
#include "platform/host/server_host.h"
#include "shtc_com_interfaces.h"
#include "shtc_interfaces.h"
#include "tools/hqcomclient/com_class_host.h"

namespace {

namespace com = hq::com;
using Clock = std::chrono::steady_clock;

// ServerInformation version 1.0, the interface of IsAdministrator.
constexpr hq::RuxUuid kServerInformation = hq::ruxUuidFromText("C417A083-3C57-48CB-A506-778C2BBF33EE");

uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

std::string configuration() {
  char path[] = "/tmp/bench_com_invokeXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path) << "dn: zelHatcherCn=bench,ou=hatchers,dc=example,dc=org\n"
                         "objectClass: zelHatcher\nzelHatcherCn: bench\n"
                         "zelMachineDNSName: localhost\nzelLogicalName: WS\n"
                      << "zelOperatorPort: " << freePort() << "\n"
                      << "zelOperatorPassword:: YmVuY2g=\n"
                      << "zelUUIDPort: " << freePort() << "\nzelUUIDNode: 0123456789ab\n";
  return path;
}

// The component and the three ways to it, made on first use and ended by main.
struct Bench {
  static Bench& get() {
    static Bench bench;
    return bench;
  }

  Bench() : setup(std::make_unique<hq::HostSetup>("bench_com_invoke")), ldif(configuration()) {
    if (const char* why = start()) problem = why;
  }

  // Null once everything is there, else what is missing.
  const char* start() {
    hq::HostOptions options;
    options.ldif = ldif;
    options.logLevel = hq::LOG_WARN;
    if (ldif.empty() || !setup->prepare(options)) return "the host could not be set up";
    hq::HostKernel* kernel = setup->kernel();
    module = static_cast<hq::HatcherClassModule*>(kernel->hqExtLoad(u"hqhatcher", 9, kernel->statusSink()));
    if (!module) return "hqhatcher cannot be loaded";
    classes = new hqcomclient::ComClassHost(kernel, hq::HQ_CLSID_SERVER_HATCHER, module->classObject(0));
    if (!classes->engine()) return classes->failure();
    lent = new hq::LentServerHost(kernel, setup->host().state());
    void* factory = nullptr;
    if (com::FAILED(classes->engine()->comGetClassObject(com::guidOf(hq::HQ_CLSID_SERVER_HATCHER),
                                                         com::IID_IClassFactory, &factory)))
      return "no class factory";
    void* made = nullptr;
    com::HRESULT hr = static_cast<com::IClassFactory*>(factory)->CreateInstance(
        nullptr, com::guidOf(kServerInformation), &made);
    static_cast<com::IClassFactory*>(factory)->Release();
    if (com::FAILED(hr)) return "CreateInstance failed";
    early = static_cast<hq::ComServerInformation_1_0*>(made);
    com::ComString name(u"IsAdministrator");
    com::LPOLESTR names[] = {name.get()};
    if (com::FAILED(early->GetIDsOfNames(com::IID_NULL, names, 1, 0, &dispid))) return "no member id";
    // The wrapper's fields follow its vtable: its binding holds the component's reference.
    auto* fields = reinterpret_cast<hq::ComWrapperFields*>(reinterpret_cast<char*>(early) + sizeof(void*));
    context = new hq::HostContext(kernel);
    hq::RuxInterface* itf = nullptr;
    if (!context->bound() ||
        module->classObject(0)->queryInterface(fields->inner->binding->compRef, context->context(),
                                               &kServerInformation, &itf) != hq::HQ_OK)
      return "no in-process interface";
    rux = static_cast<hq::ServerInformation_1_0*>(itf);
    return nullptr;
  }

  void end() {
    if (rux) rux->release(context->context(), nullptr);
    delete context;
    if (lent) lent->takeBack();
    if (early) early->Release();  // the last Release ends the component
    delete lent;
    delete classes;
    if (module) module->release();
    setup.reset();
    if (!ldif.empty()) std::remove(ldif.c_str());
  }

  std::unique_ptr<hq::HostSetup> setup;
  std::string ldif;
  std::string problem;
  hq::HatcherClassModule* module = nullptr;
  hqcomclient::ComClassHost* classes = nullptr;
  hq::LentServerHost* lent = nullptr;
  hq::ComServerInformation_1_0* early = nullptr;
  com::DISPID dispid = 0;
  hq::HostContext* context = nullptr;
  hq::ServerInformation_1_0* rux = nullptr;
  double nanoseconds[3] = {};  // per call: late, early, in-process
};

template <class Call>
void measure(benchmark::State& state, int way, Call call) {
  Bench& bench = Bench::get();
  if (!bench.problem.empty()) return state.SkipWithError(bench.problem.c_str());
  auto begun = Clock::now();
  for (auto _ : state)
    if (!call(bench)) return state.SkipWithError("the call failed");
  bench.nanoseconds[way] =
      std::chrono::duration<double, std::nano>(Clock::now() - begun).count() / state.iterations();
}

void BM_LateBoundInvoke(benchmark::State& state) {
  measure(state, 0, [](Bench& bench) {
    com::DISPPARAMS none{nullptr, nullptr, 0, 0};
    com::ComVariant result;
    return com::SUCCEEDED(bench.early->Invoke(bench.dispid, com::IID_NULL, 0, com::DISPATCH_METHOD,
                                              &none, &result, nullptr, nullptr));
  });
}
BENCHMARK(BM_LateBoundInvoke);

void BM_EarlyBoundCall(benchmark::State& state) {
  measure(state, 1, [](Bench& bench) {
    com::VARIANT_BOOL administrator = 0;
    return com::SUCCEEDED(bench.early->IsAdministrator(&administrator));
  });
}
BENCHMARK(BM_EarlyBoundCall);

void BM_InProcessRuxCall(benchmark::State& state) {
  measure(state, 2, [](Bench& bench) {
    uint8_t administrator = 0;
    return bench.rux->IsAdministrator(bench.context->context(), &administrator) == hq::HQ_OK;
  });
}
BENCHMARK(BM_InProcessRuxCall);

void printRatios() {
  const double* ns = Bench::get().nanoseconds;
  if (!ns[0] || !ns[1] || !ns[2]) return;
  std::printf("\nIsAdministrator, per call\n");
  std::printf("  late-bound Invoke (member id kept): %9.0f ns\n", ns[0]);
  std::printf("  early-bound COM call:               %9.0f ns\n", ns[1]);
  std::printf("  in-process Rux call:                %9.0f ns\n", ns[2]);
  std::printf("  ratio late / early: %.2f, early / in-process: %.2f\n", ns[0] / ns[1], ns[1] / ns[2]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printRatios();
  Bench::get().end();
  benchmark::Shutdown();
  return 0;
}
