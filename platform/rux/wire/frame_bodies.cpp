/*
 * Turns the bodies of remote-call frames into bytes and back, with a pair of overloads for each
 * record. An encoder appends the fields to the caller's vector in a fixed order, and one that
 * refuses a record leaves that vector as it was. A decoder reads the same fields in the same order
 * through readAll, because the bytes carry no field names. Decoders store straight into the
 * record, so after a refusal the fields read before it stay set and the record must not be used.
 */
#include "platform/rux/wire/frame_bodies.h"

#include <string.h>

#include "platform/rux/wire/byte_reader.h"
#include "platform/rux/wire/byte_writer.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {

namespace {

// Runs the reads in order, stopping at the first refusal; the body must then be used up.
template <typename... Reads>
Status readAll(ByteReader& in, Reads&&... reads) {
  // The fold runs left to right, and once a read fails its status is passed along without calling
  // the rest. A later read can therefore rely on what an earlier one stored, as readValues does
  // with count.
  Status status = HQ_OK;
  ((status = status == HQ_OK ? reads() : status), ...);
  // A refusal from a read wins over the left-over check: a release of 0 followed by a spare byte
  // reports the count, not the spare byte.
  return status == HQ_OK ? in.end() : status;
}

// Both directions share this test, so encoder and decoder accept the same range, with 1 and
// kMaxRefCount included.
Status checkRefCount(uint32_t count) {
  return count >= 1 && count <= kMaxRefCount ? HQ_OK : HQ_E_RUX_COUNT;
}

}  // namespace

// An ordinary memset of a string about to die could be optimised away; explicit_bzero is not. The
// size is in bytes, so a password of 6 units clears 12. The member's buffer still exists here
// because members are destroyed after this body.
Hello::~Hello() { explicit_bzero(password.data(), password.size() * sizeof(char16_t)); }

Status encodeBody(const Hello& hello, std::vector<uint8_t>* out) {
  // Checked before anything is written, so an unknown method appends nothing.
  if (hello.method != kHelloTransportIdentity && hello.method != kHelloPassword)
    return HQ_E_RUX_VALUE_KIND;
  ByteWriter w(out);
  w.u32(hello.method);
  w.uuid(hello.clsid);
  w.text(hello.clientHost);
  // The method alone decides whether the last two texts are present. A user set on a
  // transport-identity hello is not sent.
  if (hello.method == kHelloPassword) {
    w.text(hello.user);
    w.text(hello.password);
  }
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, bool passwordAllowed, Hello* out) {
  ByteReader in(body.data(), body.size());
  // The method is read on its own first, since its value decides which reads follow.
  if (Status status = in.u32(&out->method); status != HQ_OK) return status;
  if (out->method != kHelloTransportIdentity && out->method != kHelloPassword)
    return HQ_E_RUX_VALUE_KIND;
  // Returning here keeps the user and password from being copied into the record. An unknown
  // method has been refused above, whatever passwordAllowed says.
  if (out->method == kHelloPassword && !passwordAllowed) return HQ_E_RUX_CLEAR_PASSWORD;
  // The reads stop after the host, so a user or password sent with this method counts as left-over
  // bytes and is refused.
  if (out->method == kHelloTransportIdentity)
    return readAll(in, [&] { return in.uuid(&out->clsid); },
                   [&] { return in.presentText(&out->clientHost); });
  return readAll(in, [&] { return in.uuid(&out->clsid); },
                 [&] { return in.presentText(&out->clientHost); },
                 [&] { return in.presentText(&out->user); },
                 [&] { return in.presentText(&out->password); });
}

Status encodeBody(const Welcome& welcome, std::vector<uint8_t>* out) {
  ByteWriter w(out);
  w.u64(welcome.sessionId);
  w.u32(welcome.bodyLimit);
  w.u32(welcome.rootExport);
  w.uuid(welcome.rootIid);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Welcome* out) {
  ByteReader in(body.data(), body.size());
  // The body has one size, 8 + 4 + 4 + 16 = 32 bytes, so 31 and 33 are both refused. A field added
  // here must be added at the same place in the encoder.
  return readAll(in, [&] { return in.u64(&out->sessionId); },
                 [&] { return in.u32(&out->bodyLimit); },
                 [&] { return in.u32(&out->rootExport); },
                 [&] { return in.uuid(&out->rootIid); });
}

Status encodeBody(const Query& query, std::vector<uint8_t>* out) {
  ByteWriter w(out);
  w.u32(query.exportId);
  w.uuid(query.iid);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Query* out) {
  ByteReader in(body.data(), body.size());
  return readAll(in, [&] { return in.u32(&out->exportId); },
                 [&] { return in.uuid(&out->iid); });
}

// The values are written in place after the fields before them; values the wire refuses leave
// nothing appended.
Status encodeBody(const Call& call, std::vector<uint8_t>* out) {
  // The vector may already hold the caller's bytes, so a refusal shrinks it back to this size
  // instead of clearing it.
  size_t start = out->size();
  ByteWriter w(out);
  w.u32(call.exportId);
  w.uuid(call.iid);
  w.u16(call.method);
  // A list too long for 16 bits would be cut here, but writeValues refuses it for its count and
  // the fields are taken back.
  w.u16(uint16_t(call.args.size()));
  // On the call side an output argument is written as its kind byte alone, without a value.
  Status status = writeValues(w, call.args, ValueSide::kCall);
  if (status != HQ_OK) out->resize(start);
  return status;
}

Status decodeBody(const std::vector<uint8_t>& body, Call* out) {
  ByteReader in(body.data(), body.size());
  // The count is kept only while decoding; afterwards args.size() carries it.
  uint16_t count = 0;
  return readAll(in, [&] { return in.u32(&out->exportId); },
                 [&] { return in.uuid(&out->iid); },
                 [&] { return in.u16(&out->method); },
                 [&] { return in.u16(&count); },
                 [&] { return readValues(in, count, ValueSide::kCall, &out->args); });
}

Status encodeBody(const Reply& reply, std::vector<uint8_t>* out) {
  size_t start = out->size();
  ByteWriter w(out);
  w.u32(reply.status);
  w.u16(uint16_t(reply.outputs.size()));
  // These reserved bytes must be 0, as the decoder refuses anything else.
  w.u16(0);
  if (Status status = writeValues(w, reply.outputs, ValueSide::kReply); status != HQ_OK) {
    out->resize(start);
    return status;
  }
  // The error text is written for any status. With status 0, no outputs and no text, the body is 4
  // + 2 + 2 + 4 = 12 bytes.
  w.text(reply.errorText);
  // Exception fields set on a reply with another status are left out of the bytes.
  if (reply.status == kExceptionStatus) {
    w.uuid(reply.exceptionId);
    w.u32(reply.exceptionCode);
    w.text(reply.exceptionText);
  }
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Reply* out) {
  ByteReader in(body.data(), body.size());
  uint16_t count = 0, reserved = 0;
  // The reserved check stands among the reads, so a wrong value is refused before any output is
  // read.
  Status status = readAll(in, [&] { return in.u32(&out->status); },
                          [&] { return in.u16(&count); },
                          [&] { return in.u16(&reserved); },
                          [&]() -> Status { return reserved == 0 ? HQ_OK : HQ_E_RUX_BAD_FRAME; },
                          [&] { return readValues(in, count, ValueSide::kReply, &out->outputs); },
                          [&] { return in.text(&out->errorText); },
                          [&]() -> Status {
                            // This uses the status stored by the first read. For another status
                            // nothing more is read, so exception bytes sent anyway are refused as
                            // left over.
                            if (out->status != kExceptionStatus) return HQ_OK;
                            Status s = in.uuid(&out->exceptionId);
                            if (s == HQ_OK) s = in.u32(&out->exceptionCode);
                            return s == HQ_OK ? in.text(&out->exceptionText) : s;
                          });
  return status;
}

Status encodeBody(const RefCount& refCount, std::vector<uint8_t>* out) {
  // Checked ahead of the writer, so a refused count appends nothing.
  if (Status status = checkRefCount(refCount.count); status != HQ_OK) return status;
  ByteWriter w(out);
  w.u32(refCount.exportId);
  w.u32(refCount.count);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, RefCount* out) {
  ByteReader in(body.data(), body.size());
  // The range check runs after both reads, so a body that is too short is refused as such and not
  // for its count.
  return readAll(in, [&] { return in.u32(&out->exportId); },
                 [&] { return in.u32(&out->count); },
                 [&]() -> Status { return checkRefCount(out->count); });
}

Status encodeBody(const Advise& advise, std::vector<uint8_t>* out) {
  ByteWriter w(out);
  w.u32(advise.exportId);
  w.uuid(advise.eventIid);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Advise* out) {
  ByteReader in(body.data(), body.size());
  // These 20 bytes have the same shape as a Query, and nothing in them tells the two apart; the
  // caller must already know the frame's kind to pick the record.
  return readAll(in, [&] { return in.u32(&out->exportId); },
                 [&] { return in.uuid(&out->eventIid); });
}

Status encodeBody(const Unadvise& unadvise, std::vector<uint8_t>* out) {
  ByteWriter(out).u32(unadvise.cookie);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Unadvise* out) {
  ByteReader in(body.data(), body.size());
  return readAll(in, [&] { return in.u32(&out->cookie); });
}

Status encodeBody(const Event& event, std::vector<uint8_t>* out) {
  // The values go to a separate buffer first, so refused ones leave the caller's vector untouched
  // and nothing has to be taken back.
  std::vector<uint8_t> values;
  ByteWriter v(&values);
  if (Status status = writeValues(v, event.values, ValueSide::kEvent); status != HQ_OK)
    return status;
  ByteWriter w(out);
  w.u32(event.cookie);
  w.u16(event.event);
  w.u16(uint16_t(event.values.size()));
  // This bypasses the writer and relies on its 4 + 2 + 2 bytes already standing in the vector, so
  // it must come after them.
  out->insert(out->end(), values.begin(), values.end());
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Event* out) {
  ByteReader in(body.data(), body.size());
  uint16_t count = 0;
  // The kEvent side refuses outputs and references, even when their bytes are well formed.
  return readAll(in, [&] { return in.u32(&out->cookie); },
                 [&] { return in.u16(&out->event); },
                 [&] { return in.u16(&count); },
                 [&] { return readValues(in, count, ValueSide::kEvent, &out->values); });
}

Status encodeBody(const Goodbye& goodbye, std::vector<uint8_t>* out) {
  ByteWriter(out).u32(goodbye.status);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, Goodbye* out) {
  ByteReader in(body.data(), body.size());
  return readAll(in, [&] { return in.u32(&out->status); });
}

Status encodeBody(const ErrorBody& error, std::vector<uint8_t>* out) {
  ByteWriter w(out);
  w.u32(error.status);
  // The text is optional: a missing one is written as a length of 0xFFFFFFFF, an empty one as
  // length 0.
  w.text(error.text);
  return HQ_OK;
}

Status decodeBody(const std::vector<uint8_t>& body, ErrorBody* out) {
  ByteReader in(body.data(), body.size());
  return readAll(in, [&] { return in.u32(&out->status); },
                 [&] { return in.text(&out->text); });
}

}  // namespace hq::wire
