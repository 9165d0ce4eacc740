/*
 * Turns a class description into C++ source text by walking its interface rows and, within a row,
 * its entries. Three outputs depend on each other: the interfaces text declares the abstract
 * classes and tables, the wrappers text implements the incoming ones, and the type library text
 * casts to them in its thunks. The names that tie the outputs together come from the same small
 * helpers or the same row and entry numbers, so a change to a naming rule has to reach each place
 * that writes the name. Nothing is kept between calls; the result is returned as a string.
 */
#include "hatcher/class/gen/com_gen.h"

#include <cstdio>
#include <sstream>

#include "runtime/com/com_arg_types.h"

namespace hq {
namespace {

// The COM member ids of a dual interface: the first method after IDispatch's seven entries is
// this one, the others follow in interface order.
constexpr int32_t kFirstDispid = 0x60020000;

// The suffix carries the minor number as stored, while the comments written into the interfaces
// text show minor + 1: a row with minor 2 gets a class ending in _1_2 under a comment saying
// version 3.
std::string comClassName(const RuxInterfaceDesc& itf) {
  return "Com" + std::string(itf.name) + "_1_" + std::to_string(itf.minor);
}

std::string typeName(const RuxInterfaceDesc& itf) {
  return std::string(itf.name) + "_1_" + std::to_string(itf.minor);
}

// The first three groups are stored with their low byte first and are printed reversed, the last
// eight bytes in order: leading bytes 01 02 03 04 give 04030201. The buffer holds 32 digits, 4
// hyphens and the terminating null, 37 in all.
std::string uuidText(const RuxUuid& id) {
  const uint8_t* b = id.bytes;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3],
                b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

std::string guidExpr(std::string_view text) {
  return "com::guidFromText(\"" + std::string(text) + "\")";
}

std::string header(const ComGenSpec& spec) {
  return "// Generated from the " + std::string(spec.cls->name) +
         " class description.\n";
}

std::string openSpace(const ComGenSpec& spec) {
  return spec.space.empty() ? "namespace hq {\n"
                            : "namespace hq::" + std::string(spec.space) + " {\n";
}

std::string closeSpace(const ComGenSpec& spec) {
  return spec.space.empty() ? "}  // namespace hq\n"
                            : "}  // namespace hq::" + std::string(spec.space) + "\n";
}

std::string libraryPrefix(const ComGenSpec& spec) {
  return std::string(spec.library.empty() ? spec.prefix : spec.library);
}

// A slot whose logger path ends in ".Get" is a property get, named by the path's last word
// before it ("LoadBalance.LoadBalanceID.Get": LoadBalanceID).
bool isPropertyGet(const RuxMethodDesc& m) {
  return m.path.size() > 4 && m.path.substr(m.path.size() - 4) == ".Get";
}

std::string memberName(const RuxMethodDesc& m) {
  if (!isPropertyGet(m)) return std::string(m.traceName);
  std::string_view path = m.path.substr(0, m.path.size() - 4);
  // With no dot left in the path, rfind gives npos and npos + 1 wraps to 0, so the whole remaining
  // path becomes the name.
  return std::string(path.substr(path.rfind('.') + 1));
}

std::string comParameters(const std::array<RuxParamDesc, kRuxMaxParams>& params, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += (i ? ", " : "") + std::string(comArgTypeName(params[i].kind)) + " " +
           std::string(params[i].name());
  return out;
}

// Events are read without a stored count here: the list ends at the first parameter that is not
// present, or at the array's end.
template <size_t N>
std::string eventParameters(const std::array<RuxParamDesc, N>& params) {
  std::string out;
  for (size_t i = 0; i < N && params[i].present(); ++i)
    out += (i ? ", " : "") + std::string(comArgTypeName(params[i].kind)) + " " +
           std::string(params[i].name());
  return out;
}

// The accessor of ComInvokeArgs that yields parameter `i` of `kind`.
std::string invokeArg(uint32_t kind, size_t i) {
  std::string at = "(" + std::to_string(i) + ")";
  switch (kind) {
    case RUX_ARG_BOOL: return "a.boolean" + at;
    case RUX_ARG_I32: return "a.i4" + at;
    case RUX_ARG_I64: return "a.i8" + at;
    case RUX_ARG_STRING:
    case RUX_ARG_UUID: return "a.bstr" + at;
    case RUX_ARG_ARRAY: return "a.array" + at;
    case RUX_ARG_INTERFACE: return "a.unknown" + at;
    // The remaining kinds are read as outputs. The last character of the type name, its pointer
    // star, is cut off to give the template argument, so a name "T*" yields a.out<T>(i).
    default: {
      std::string type(comArgTypeName(kind));
      return "a.out<" + type.substr(0, type.size() - 1) + ">" + at;
    }
  }
}

// An output is marked as the return value when it is named "retval" or belongs to a property get;
// a late-bound caller then receives it as the call's result instead of passing a variable for it.
std::string paramFlags(const RuxMethodDesc& m, const RuxParamDesc& p) {
  if (!ruxArgIsOutput(p.kind)) return "com::PARAMFLAG_FIN";
  if (p.name() == "retval" || isPropertyGet(m)) return "com::PARAMFLAG_FOUT | com::PARAMFLAG_FRETVAL";
  return "com::PARAMFLAG_FOUT";
}

// Splits the type into its array flag and its element type and writes both as source: VT_ARRAY
// combined with VT_I4 becomes "com::VT_ARRAY | com::VT_I4". An element type that is not in the
// table is written as VT_EMPTY.
std::string varTypeExpr(const RuxParamDesc& p) {
  com::VARTYPE vt = comArgVarType(p.kind, p.element);
  static constexpr struct {
    com::VARTYPE vt;
    const char* name;
  } kNames[] = {{com::VT_BOOL, "com::VT_BOOL"}, {com::VT_I4, "com::VT_I4"},
                {com::VT_I8, "com::VT_I8"},     {com::VT_R8, "com::VT_R8"},
                {com::VT_BSTR, "com::VT_BSTR"}, {com::VT_DATE, "com::VT_DATE"},
                {com::VT_UNKNOWN, "com::VT_UNKNOWN"}};
  std::string out = (vt & com::VT_ARRAY) ? "com::VT_ARRAY | " : "";
  for (const auto& each : kNames)
    if (each.vt == (vt & com::VT_TYPEMASK)) return out + each.name;
  return out + "com::VT_EMPTY";
}

}  // namespace

std::string passedArgumentNames(const RuxMethodDesc& m) {
  std::string out;
  // The comma comes before each name, the first included, because the list is appended after
  // "this" in the stub call; a method without parameters then adds nothing.
  for (size_t i = 0; i < m.paramCount(); ++i) out += ", " + std::string(m.params[i].name());
  return out;
}

std::string comInterfacesText(const ComGenSpec& spec) {
  const RuxClassDesc& cls = *spec.cls;
  std::ostringstream out;
  out << header(spec) << "#pragma once\n\n#include \"hq/com/com_safearray.h\"\n"
      << "#include \"hq/com/com_type_library.h\"\n#include \"hq/com/com_types.h\"\n"
      << "#include \"hq/rux_com.h\"\n#include \"runtime/com/com_wrapper.h\"\n\n" << openSpace(spec);
  // Rows are written in description order. C++ needs a base class to be complete before it is
  // derived from, so a row's base has to stand at a lower index than the row itself.
  for (size_t row = 0; row < cls.interfaces.size(); ++row) {
    const RuxInterfaceDesc& itf = cls.interfaces[row];
    std::string name = comClassName(itf);
    if (itf.outgoing) {
      out << "\n// Row " << row << ": the outgoing " << itf.name << " version " << itf.minor + 1
          << ", as a COM sink offers it.\nclass " << name << " : public com::IUnknown {\n public:\n";
      for (const RuxEventDesc& event : itf.events)
        if (!event.name.empty())
          out << "  virtual com::HRESULT " << event.name << "(" << eventParameters(event.params)
              << ") = 0;\n";
    } else {
      // A negative base means the row derives straight from IDispatch; otherwise the value is the
      // index of the base row in the same class.
      std::string base = itf.base < 0 ? "com::IDispatch" : comClassName(cls.interfaces[itf.base]);
      out << "\n// Row " << row << ": " << itf.name << " version " << itf.minor + 1 << ".\nclass "
          << name << " : public " << base << " {\n public:\n";
      // Only the row's own entries are declared, as the inherited ones come with the base class.
      // Their order here sets the vtable order that early-bound callers rely on, so it must follow
      // the description.
      for (size_t i = 0; i < ruxOwnEntryCount(itf); ++i) {
        const RuxMethodDesc& m = cls.methods[itf.entries[i].slot];
        out << "  virtual com::HRESULT " << m.traceName << "("
            << comParameters(m.params, m.paramCount()) << ") = 0;  // slot " << itf.entries[i].slot
            << "\n";
      }
    }
    // The destructor is protected so that nobody deletes an object through the interface, and not
    // virtual so that it adds no vtable entry.
    out << "\n protected:\n  ~" << name << "() = default;\n};\n";
  }
  // The array size counts incoming rows only and has to agree with the definition that
  // comWrappersText writes.
  out << "\n// The interface map's dual rows, by incoming row.\nextern const ComItfMapRow k"
      << spec.prefix << "ComDualRows[" << ruxIncomingCount(cls) << "];\n"
      << "// The type library describing the duals, and the reference the wrappers load it by.\n"
      << "extern const com::ComTypeLibDesc k" << libraryPrefix(spec) << "ComTypeLib;\n"
      << "extern const ComLibraryRef k" << spec.prefix << "ComLibrary;\n\n" << closeSpace(spec);
  return out.str();
}

std::string comWrappersText(const ComGenSpec& spec) {
  const RuxClassDesc& cls = *spec.cls;
  std::ostringstream out;
  out << header(spec) << "#include \"" << spec.descHeader << "\"\n#include \"" << spec.filePrefix
      << "_com_interfaces.h\"\n#include \"runtime/com/com_method_stub.h\"\n"
      << "#include \"runtime/com/com_wrapper.h\"\n\n" << openSpace(spec) << "namespace {\n";
  for (size_t row = 0; row < cls.interfaces.size(); ++row) {
    const RuxInterfaceDesc& itf = cls.interfaces[row];
    // Outgoing rows are skipped but keep their number. If row 1 of three is outgoing, the names
    // end in 0 and 2, while the dual table is packed and holds those rows at places 0 and 1.
    if (itf.outgoing) continue;
    std::string wrapper = std::string(spec.prefix) + "ComRow" + std::to_string(row);
    out << "\nconstexpr com::IID kIid" << row << " = " << guidExpr(uuidText(itf.iid)) << ";\n"
        << "class " << wrapper << " final : public ComDualObject<" << comClassName(itf) << ", k"
        << spec.prefix << "ComLibrary, kIid" << row << "> {\n public:\n"
        << "  using ComDualObject::ComDualObject;\n";
    // Walks the row's full entry list, not just its own entries, because the final wrapper must
    // also override the pure virtuals it inherits. The stub receives the row and the position i
    // within it, not the method slot.
    for (size_t i = 0; i < ruxEntryCount(cls, row); ++i) {
      const RuxMethodDesc& m = cls.methods[ruxEntryAt(cls, row, i).slot];
      out << "  com::HRESULT " << m.traceName << "(" << comParameters(m.params, m.paramCount())
          << ") override { return comMethodStub<" << spec.descName << ", " << row << ", " << i
          << ">(&fields, this" << passedArgumentNames(m) << "); }\n";
    }
    out << "};\n";
  }
  out << "\n}  // namespace\n\nconst ComItfMapRow k" << spec.prefix << "ComDualRows["
      << ruxIncomingCount(cls) << "] = {\n";
  for (size_t row = 0; row < cls.interfaces.size(); ++row)
    if (!cls.interfaces[row].outgoing)
      out << "    {&kIid" << row << ", comWrapperNew<" << spec.prefix << "ComRow" << row
          << ">},\n";
  out << "};\n\n" << closeSpace(spec);
  return out.str();
}

std::string comTypeLibText(const ComGenSpec& spec) {
  // Wraps the one spec in a span of length 1, which only has to live for this call; the library is
  // named after the class.
  return comTypeLibText(spec.cls->name, {&spec, 1});
}

std::string comTypeLibText(std::string_view name, std::span<const ComGenSpec> classes) {
  // The list must not be empty. The first spec supplies the namespace, identifier, version and
  // name prefix of the shared description.
  const ComGenSpec& first = classes.front();
  std::ostringstream out;
  out << "// Generated from the";
  // Joins the names as prose: one gives "A", two "A and B", three "A, B and C".
  for (size_t c = 0; c < classes.size(); ++c)
    out << (c == 0 ? " " : c + 1 == classes.size() ? " and " : ", ") << classes[c].cls->name;
  out << " class description" << (classes.size() > 1 ? "s" : "") << ".\n";
  for (const ComGenSpec& spec : classes)
    out << "#include \"" << spec.filePrefix << "_com_interfaces.h\"\n";
  out << "\n" << openSpace(first) << "namespace {\n";
  for (const ComGenSpec& spec : classes) {
    const RuxClassDesc& cls = *spec.cls;
    // Row and entry numbers start again for each class, so names such as call0_0 would collide
    // without a namespace of their own.
    out << "\nnamespace " << spec.filePrefix << " {\n";
    for (size_t row = 0; row < cls.interfaces.size(); ++row) {
      const RuxInterfaceDesc& itf = cls.interfaces[row];
      if (itf.outgoing) continue;
      std::string itfClass = comClassName(itf);
      out << "\n// " << typeName(itf) << ".\n";
      for (size_t i = 0; i < ruxEntryCount(cls, row); ++i) {
        const RuxMethodDesc& m = cls.methods[ruxEntryAt(cls, row, i).slot];
        std::string id = std::to_string(row) + "_" + std::to_string(i);
        // C++ has no arrays of length zero, so a method without parameters gets no kParams array
        // and its member row says {} instead.
        if (m.paramCount()) {
          out << "constexpr com::ComParamDesc kParams" << id << "[] = {";
          for (size_t p = 0; p < m.paramCount(); ++p)
            out << (p ? ", " : "") << "{\"" << m.params[p].name() << "\", "
                << varTypeExpr(m.params[p]) << ", " << paramFlags(m, m.params[p]) << "}";
          out << "};\n";
        }
        // The argument pack is left unnamed when nothing is read from it, so the generated thunk
        // has no unused parameter. The cast holds because the row's class derives from IDispatch,
        // and it requires that self really is an object of that row.
        out << "com::HRESULT call" << id << "(com::IDispatch* self, const com::ComInvokeArgs&"
            << (m.paramCount() ? " a" : "") << ") {\n  return static_cast<" << itfClass
            << "*>(self)->" << m.traceName << "(";
        for (size_t p = 0; p < m.paramCount(); ++p)
          out << (p ? ", " : "") << invokeArg(m.params[p].kind, p);
        out << ");\n}\n";
      }
      out << "constexpr com::ComMemberDesc kMembers" << row << "[] = {\n";
      for (size_t i = 0; i < ruxEntryCount(cls, row); ++i) {
        const RuxMethodDesc& m = cls.methods[ruxEntryAt(cls, row, i).slot];
        std::string id = std::to_string(row) + "_" + std::to_string(i);
        // The member id is the first id plus the entry's position, so entry 10 is written as
        // 0x6002000a. The stream stays in hex until told otherwise; without std::dec the later row
        // numbers would come out in hex too.
        out << "    {\"" << memberName(m) << "\", 0x" << std::hex
            << kFirstDispid + static_cast<int32_t>(i) << std::dec << ", "
            << (isPropertyGet(m) ? "com::ComMemberKind::kPropertyGet"
                                 : "com::ComMemberKind::kMethod")
            << ", " << (m.paramCount() ? "kParams" + id : "{}") << ", call" << id << "},\n";
      }
      out << "};\n";
    }
    out << "\n}  // namespace " << spec.filePrefix << "\n";
  }
  // One table spans the classes, so its rows reach the member arrays through each class's
  // namespace.
  out << "\nconstexpr com::ComTypeInfoDesc kTypes[] = {\n";
  for (const ComGenSpec& spec : classes)
    for (size_t row = 0; row < spec.cls->interfaces.size(); ++row) {
      const RuxInterfaceDesc& itf = spec.cls->interfaces[row];
      if (itf.outgoing) continue;
      out << "    {\"" << typeName(itf) << "\", " << guidExpr(uuidText(itf.iid)) << ", "
          << spec.filePrefix << "::kMembers" << row << "},\n";
    }
  out << "};\n\n}  // namespace\n\nconst com::ComTypeLibDesc k" << libraryPrefix(first)
      << "ComTypeLib = {" << guidExpr(first.libid) << ", " << first.major << ", " << first.minor
      << ", \"" << name << "\", kTypes};\n";
  // Each class keeps its own reference, filled from its own spec. Identifier and version must
  // match those of the first spec, or that class's wrappers would ask for a library other than the
  // one written above.
  for (const ComGenSpec& spec : classes)
    out << "const ComLibraryRef k" << spec.prefix << "ComLibrary = {" << guidExpr(spec.libid)
        << ", " << spec.major << ", " << spec.minor << "};\n";
  out << "\n" << closeSpace(first);
  return out.str();
}

}  // namespace hq
