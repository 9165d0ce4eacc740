// Small helpers over the MQI for the tests and the bench that run beside a broker
// (tests/e2e/rabbitmq.py: the queue manager "HQTEST").
#pragma once

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hq/mqi.h"
#include "hq/mqi_error.h"

namespace hq::mqitest {

// Wraps the MQI calls so that a test can write a connect, open, put, get or inquiry as one
// expression returning both codes. Each wrapper fills the default structures, makes a single call
// and leaves judging the result to its caller. The handles form a chain: connecting yields the one
// that opening needs, and opening yields the one for puts, gets and the depth.
inline constexpr char kQueueManager[] = "HQTEST";

struct Codes {
  // -99 is no MQI completion code, so codes a call never wrote do not pass for success.
  MQLONG compCode = -99;
  MQLONG reason = -99;
};

// A queue name no other run uses.
inline std::string freshQueueName(const char* what) {
  unsigned char bytes[6];
  // Repeats until all six bytes are filled, as getrandom can be interrupted; they become 12 hex
  // digits.
  while (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
  }
  std::string name = std::string("hqtest.") + what + ".";
  for (unsigned char b : bytes)
    name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
  return name;
}

template <size_t N>
void setName(MQCHAR (&field)[N], const std::string& text) {
  // The zeros end a short name; a text of N characters or more fills the field and leaves no
  // terminator.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

inline Codes connectQueueManager(MQHCONN* hconn, const char* name = kQueueManager) {
  MQCHAR48 qmgr;
  setName(qmgr, name);
  Codes c;
  MQCONNX(qmgr, nullptr, hconn, &c.compCode, &c.reason);
  return c;
}

inline Codes openQueue(MQHCONN hconn, const std::string& queue, MQLONG options, MQHOBJ* hobj) {
  MQOD od = {MQOD_DEFAULT};
  setName(od.ObjectName, queue);
  Codes c;
  MQOPEN(hconn, &od, options, hobj, &c.compCode, &c.reason);
  return c;
}

inline Codes putText(MQHCONN hconn, MQHOBJ hobj, const std::string& text, MQMD* md = nullptr) {
  MQMD own = {MQMD_DEFAULT};
  MQPMO pmo = {MQPMO_DEFAULT};
  Codes c;
  MQPUT(hconn, hobj, md ? md : &own, &pmo, MQLONG(text.size()), const_cast<char*>(text.data()),
        &c.compCode, &c.reason);
  return c;
}

// waitMs < 0: no wait; MQWI_UNLIMITED is not used by the tests.
inline Codes getText(MQHCONN hconn, MQHOBJ hobj, std::string* text, MQLONG waitMs = -2,
                     MQMD* md = nullptr, MQLONG bufferLength = 4096, MQLONG options = 0) {
  MQMD own = {MQMD_DEFAULT};
  MQGMO gmo = {MQGMO_DEFAULT};
  gmo.Options = options | (waitMs >= 0 ? MQGMO_WAIT : MQGMO_NO_WAIT);
  // The default of -2 becomes no wait and an interval of 0.
  gmo.WaitInterval = std::max<MQLONG>(waitMs, 0);
  std::vector<char> buffer(size_t(std::max<MQLONG>(bufferLength, 1)));
  MQLONG length = 0;
  Codes c;
  MQGET(hconn, hobj, md ? md : &own, &gmo, bufferLength, buffer.data(), &length, &c.compCode,
        &c.reason);
  // A message cut short reports its full length, so it is limited to what the buffer holds.
  if (text) text->assign(buffer.data(), size_t(std::clamp<MQLONG>(length, 0, bufferLength)));
  return c;
}

inline Codes queueDepth(MQHCONN hconn, MQHOBJ hobj, MQLONG* depth) {
  MQLONG selector = MQIA_CURRENT_Q_DEPTH;
  Codes c;
  MQINQ(hconn, hobj, 1, &selector, 1, depth, 0, nullptr, &c.compCode, &c.reason);
  return c;
}

inline void disconnect(MQHCONN* hconn) {
  Codes c;
  MQDISC(hconn, &c.compCode, &c.reason);
}

}  // namespace hq::mqitest
