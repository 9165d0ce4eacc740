// The argument cells of one COM method call. The stub's cells are in their COM form (kind 2 a
// byte, kinds 13 and 33 the address of the stub's copy of a UUID text and a 64-bit integer,
// texts, arrays and interfaces as COM passed them, outputs the caller's pointers); these cells
// are the Rux form the invoke stub wants, with room for the outputs. The outputs go back to the
// caller's pointers as COM values; every runtime value made for the call goes with the cells.
#pragma once

#include <array>
#include <string>

#include "hq/rux.h"

namespace hq::rux {

class ComCallCells {
 public:
  ComCallCells(CallCtx* ctx, RuxSessionFactory& contexts) : ctx_(ctx), contexts_(contexts) {}
  ~ComCallCells();
  ComCallCells(const ComCallCells&) = delete;
  ComCallCells& operator=(const ComCallCells&) = delete;

  // The Rux cells of `com`'s cells, which must be `method`'s parameters in number and kind
  // (HQ_E_INVALID_ARG). A value that does not convert is HQ_E_COM_VALUE or HQ_E_COM_UUID_TEXT
  // with *why, the text of the caller's error information; HQ_E_NOMEM.
  Status take(const RuxMethodDesc& method, const CallRecord& com, std::u16string* why);
  ArgCell* cells() { return count_ ? cells_.data() : nullptr; }
  uint16_t count() const { return count_; }

  // Hands the outputs of a call that answered HQ_OK to the caller's pointers as COM values. A
  // value that does not convert fails the call (HQ_E_COM_VALUE with *why, HQ_E_NOMEM) and
  // leaves every output empty, as a failed call does.
  Status answer(std::u16string* why);
  // Leaves every output of the caller empty: null strings, arrays and objects, zero numbers.
  void clearOutputs();

 private:
  using Room = RuxOutputRoom;

  Status input(const RuxParamDesc& param, const ArgCell& com, ArgCell* cell, std::u16string* why);
  Status output(uint32_t kind, uint32_t element, Room* room, void* to, std::u16string* why);
  void freeRoom(uint32_t kind, Room* room);
  void dropOutput(uint16_t i);

  CallCtx* ctx_;
  RuxSessionFactory& contexts_;
  std::array<ArgCell, kRuxMaxParams> cells_{};
  std::array<Room, kRuxMaxParams> rooms_{};
  std::array<void*, kRuxMaxParams> comOutputs_{};  // the caller's pointers, by cell
  std::array<uint32_t, kRuxMaxParams> elements_{};  // an array's element kind, by cell
  uint16_t count_ = 0;
};

}  // namespace hq::rux
