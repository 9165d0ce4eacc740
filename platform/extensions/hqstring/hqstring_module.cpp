// Entry of libhqstring.so: string objects and the option-string token walk.
#include <new>

#include "hq/hqstring.h"
#include "platform/extensions/hqstring/string_object.h"
#include "platform/extensions/hqstring/token_walk.h"
#include "runtime/frame/extension_object.h"

namespace hq {
namespace {

class HqStringImpl final : public ExtensionObject<HqStringImpl, HqString> {
 public:
  StringObject* stringCreate(const char16_t* text, uint64_t length) override {
    auto* object = new (std::nothrow) StringObjectImpl();
    if (!object) return nullptr;
    // A length of 0 gives an empty object even for a null text; a null text with any other length
    // fails.
    if (length && (!text || !object->assign(text, length))) {
      object->release();
      return nullptr;
    }
    return object;
  }

  // Walks one piece per call, with *position carrying the state between calls. For "/a /b" and the
  // delimiter "/", the first call yields "a " and position 3, the second "b" and position 5, the
  // third HQ_E_NO_MORE with the token left as it was.
  Status tokenNext(const StringObject* source, const StringObject* delimiters, uint64_t* position,
                   StringObject* token) override {
    if (!source || !delimiters || !position || !token) return HQ_E_INVALID_ARG;
    TokenSpan piece{};
    if (!tokenWalkNext(source->text(), source->length(), delimiters->text(), delimiters->length(),
                       position, &piece))
      return HQ_E_NO_MORE;
    // Only objects of this extension reach here: they are made by stringCreate.
    auto* out = static_cast<StringObjectImpl*>(token);
    // A piece may be empty, as after a lone "/" at the end; the token is then emptied and the
    // result is still HQ_OK.
    return out->assign(source->text() + piece.start, piece.length) ? HQ_OK : HQ_E_NOMEM;
  }
};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqstring(hq::ExtContext*) {
  return new (std::nothrow) hq::HqStringImpl();
}
