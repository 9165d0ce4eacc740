// One thread waiting on every socket of the listener service (epoll), handing readiness to the
// socket's owner.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hq/status.h"

namespace hq {

class Reactor {
 public:
  class Watch {
   public:
    // Runs on the reactor thread with the epoll event bits.
    virtual void onEvents(uint32_t events) = 0;

   protected:
    ~Watch() = default;
  };

  Reactor() = default;
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  ~Reactor();

  Status start();
  // Ends the thread; then runs every retired routine.
  void stop();

  Status add(int fd, uint32_t events, Watch* watch);
  Status modify(int fd, uint32_t events, Watch* watch);
  void remove(int fd);
  // Runs after the reactor no longer holds an event that names a removed socket's watch: the
  // place to free the watch.
  void retire(std::function<void()> routine);

 private:
  void run();
  void runRetired();

  int epoll_ = -1;
  int wake_ = -1;  // eventfd that ends the wait
  bool stopping_ = false;
  std::mutex mutex_;
  std::vector<std::function<void()>> retired_;
  std::thread thread_;
};

}  // namespace hq
