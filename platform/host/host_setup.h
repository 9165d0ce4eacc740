// What a program that hosts the Server Hatcher sets up before the ServerHatcher component exists,
// in srvhatch's order: the files the options name checked, the secrets taken, the kernel made
// with the named values the extensions read, the open-file limit raised, the state filled and
// published, the local remote-call socket made. srvhatch and hqcomclient share it; they differ
// only in who makes the component.
#pragma once

#include <memory>

#include "platform/host/command_line.h"
#include "platform/host/host_secrets.h"
#include "platform/host/host_state.h"
#include "platform/host/remote_serving.h"
#include "platform/host/tls_certificate_names.h"
#include "platform/kernel/kernel_factory.h"

namespace hq {

class HostSetup {
 public:
  explicit HostSetup(const char* program) : program_(program) {}
  HostSetup(const HostSetup&) = delete;
  HostSetup& operator=(const HostSetup&) = delete;

  // False once a step failed, said on standard error; call it once, before any thread starts
  // (taking a secret from the environment changes it).
  bool prepare(const HostOptions& options);

  HostKernel* kernel() const { return kernel_.get(); }
  HostState& host() { return *host_; }
  RemoteServing& remote() { return *remote_; }

 private:
  bool checkFiles(const HostOptions& options);
  KernelConfig kernelConfig(const HostOptions& options);

  const char* program_;
  CertificateNames certificate_;  // of --tls-cert, read by checkFiles
  // Ended in the reverse order: the socket, the state, the kernel, then the secrets wiped.
  HostSecrets secrets_;
  KernelHandle kernel_;
  std::unique_ptr<HostState> host_;
  std::unique_ptr<RemoteServing> remote_;
};

}  // namespace hq
