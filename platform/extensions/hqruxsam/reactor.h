// Every socket of the listener service in one epoll set, waited on in turns by the service's
// callback threads. Two threads wait at a time, so that the thread readiness wakes can answer it
// itself while the other still waits; only the last waiter to wake asks for another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hq/status.h"

namespace hq {

class Reactor {
 public:
  class Watch {
   public:
    // Runs on the thread taking a turn, with the epoll event bits.
    virtual void onEvents(uint32_t events) = 0;

   protected:
    ~Watch() = default;
  };

  Reactor() = default;
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  ~Reactor();

  // Opens the set and asks for the first turns; nextTurn is how a turn is asked for: it arranges
  // for turn() to be called on some thread.
  Status start(std::function<void()> nextTurn);
  // One turn on a thread counted as a waiter: waits for readiness (asking for another thread
  // when no other waits any more) and hands every event to its watch.
  void turn();
  // After a turn: true (and counted as a waiter again) when the reactor wants this thread to
  // take another turn; false when enough threads wait or the reactor stopped.
  bool takeAnotherTurn();
  // No turn waits any more: the waiting one returns, and later ones return at once.
  void stop();
  // Once no turn runs any more: runs every retired routine.
  void runRetired();

  Status add(int fd, uint32_t events, Watch* watch);
  Status modify(int fd, uint32_t events, Watch* watch);
  void remove(int fd);
  // Runs once no turn still holds an event that names a removed socket's watch: the place to
  // free the watch.
  void retire(std::function<void()> routine);

 private:
  struct Retired {
    uint64_t lastTurn;  // the latest turn that may have been waiting when it was retired
    std::function<void()> routine;
  };

  void finishTurn(uint64_t number);

  int epoll_ = -1;
  int wake_ = -1;  // eventfd that ends the waits once stopped
  std::function<void()> nextTurn_;
  std::mutex mutex_;
  bool stopping_ = false;
  int waiters_ = 0;  // threads waiting, or asked for and not yet waiting
  uint64_t turnsStarted_ = 0;
  std::vector<uint64_t> activeTurns_;  // turns waiting or handling their events
  std::vector<Retired> retired_;
};

}  // namespace hq
