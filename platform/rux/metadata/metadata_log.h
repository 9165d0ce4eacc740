// "Rux.Metadata": the runtime's log of its connection to the metadata server (never an answer).
#pragma once

namespace hq {
class Logger;
}

namespace hq::rux {

Logger* metadataLogger();

}  // namespace hq::rux
