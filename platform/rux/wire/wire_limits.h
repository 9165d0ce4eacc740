// The remote-call protocol's constants and bounds (docs/protocols.md, "Remote calls").
#pragma once

#include <cstddef>
#include <cstdint>

namespace hq::wire {

// The opening each side sends before its first frame: the mark, major and minor version, two
// reserved zero bytes. 0xB8 is a UTF-8 continuation byte, neither Connect Back hello mark nor the
// Bridge mark, so the protocol is told apart by its first byte.
inline constexpr uint8_t kOpeningMark[4] = {0xB8, 'H', 'Q', 'C'};
inline constexpr size_t kOpeningSize = 8;
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 0;

inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr uint32_t kMaxFrameBody = 16u << 20;
inline constexpr uint32_t kMaxFrameBodyBeforeWelcome = 64u << 10;

inline constexpr uint32_t kMaxValues = 64;             // arguments of a call, outputs of a reply
inline constexpr uint32_t kMaxArrayElements = 1u << 20;
inline constexpr uint32_t kMaxRefCount = 65536;        // uses one add-ref or release moves

inline constexpr uint32_t kNullCount = 0xFFFFFFFF;     // a text or array count: none at all
inline constexpr uint8_t kNullArrayKind = 0;           // the element kind of no array
inline constexpr uint32_t kExceptionStatus = 0xFFFFFFFF;  // a reply's -1: an exception follows

}  // namespace hq::wire
