// The kernel clock, in seconds. Modules read time only through these, never from the system.
#pragma once

namespace hq {

// The clock's first value; when a cell is given it receives the second value negated.
double hqTimeNow(double* negatedSecond);
// The first value less the second: the reading to take differences of for elapsed time.
double hqTimeNowAdj();

}  // namespace hq
