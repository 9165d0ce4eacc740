// A peer that speaks only the first LoadBalance version reads peer messages in the HatcherID form,
// whose ConnID names the endpoint rather than the instance. The writer picks the form by the
// hatcher that owns the instance a message is about, so a message about this hatcher's own
// instances, or one built once for every peer (the leave notice), is in the PeerID form: it is
// turned into the HatcherID form on its way to such a peer. An opcode that form has no template
// for cannot reach the peer and is refused before anything crosses, as the writer refuses it.
#include <string_view>

#include "balancer/algsupport/remote_calls/lb_remote_call_paths.h"
#include "balancer/model/lb_opcodes.h"
#include "hq/status.h"

namespace hq {
namespace {

constexpr std::u16string_view kPeerOpen = u"<PeerID>";
constexpr std::u16string_view kPeerClose = u"</PeerID>";
constexpr std::u16string_view kHatcherOpen = u"<HatcherID>";
constexpr std::u16string_view kHatcherClose = u"</HatcherID>";

// The content of the first `name` element from `from`: its bounds, or false.
bool element(const std::u16string& text, std::u16string_view open, std::u16string_view close,
             size_t from, size_t* begin, size_t* end) {
  size_t at = text.find(open, from);
  if (at == std::u16string::npos) return false;
  *begin = at + open.size();
  *end = text.find(close, *begin);
  return *end != std::u16string::npos;
}

bool decimal(std::u16string_view digits, uint32_t* out) {
  if (digits.empty() || digits.size() > 9) return false;
  uint32_t value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + uint32_t(c - u'0');
  }
  *out = value;
  return true;
}

}  // namespace

Status lbalgVersionZeroForm(std::u16string* text) {
  size_t peerBegin = 0, peerEnd = 0;
  // Already the HatcherID form, or no peer message at all: it goes as it is.
  if (!element(*text, kPeerOpen, kPeerClose, 0, &peerBegin, &peerEnd)) return HQ_OK;
  size_t opBegin = 0, opEnd = 0;
  uint32_t opcode = 0;
  if (!element(*text, u"<Opcode>", u"</Opcode>", peerEnd, &opBegin, &opEnd) ||
      !decimal(std::u16string_view(*text).substr(opBegin, opEnd - opBegin), &opcode) ||
      !lbHasHatcherIdForm(opcode))
    return HQ_E_INVALID_ARG;
  // Values are escaped, so the markup found is the header's own; the endpoint's id is the part
  // of the instance id before "_!". Changed from the end, so that earlier bounds hold.
  size_t connBegin = 0, connEnd = 0;
  if (element(*text, u"<ConnID>", u"</ConnID>", peerEnd, &connBegin, &connEnd)) {
    size_t mark = text->find(u"_!", connBegin);
    if (mark != std::u16string::npos && mark < connEnd) text->erase(mark, connEnd - mark);
  }
  text->replace(peerEnd, kPeerClose.size(), kHatcherClose);
  text->replace(peerBegin - kPeerOpen.size(), kPeerOpen.size(), kHatcherOpen);
  return HQ_OK;
}

}  // namespace hq
