/*
 * Parses XML with libxml2 under fixed limits and reads attributes and child nodes of the resulting
 * tree. parseSafeXml hangs a ParseNotes on the parser context; the two SAX callbacks fill it
 * during the parse, and the result is judged from it once the context is freed. The tree helpers
 * work on nodes of a document that the caller keeps alive.
 */
#include "platform/xml/safe_xml.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

namespace hq::xml {
namespace {

// What one parse learnt beside the tree; reached through the context's _private word.
struct ParseNotes {
  bool doctype = false;
  int doctypeLine = 0;
  std::string firstError;
};

// Null until parseSafeXml has set _private, which is why keepFirstError checks the result.
ParseNotes* notesOf(void* ctx) {
  return static_cast<ParseNotes*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

// A document type declaration is refused before its internal subset is read: entities declared
// there (and any expansion of them) never happen.
void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxt*>(ctx);
  ParseNotes* notes = notesOf(ctx);
  notes->doctype = true;
  notes->doctypeLine = xmlSAX2GetLineNumber(ctx);
  xmlStopParser(parser);
}

void keepFirstError(void* ctx, xmlError* error) {
  ParseNotes* notes = notesOf(ctx);
  // Warnings are skipped, and the first error wins because later ones are often only its
  // consequences.
  if (!notes || !notes->firstError.empty() || !error || error->level < XML_ERR_ERROR) return;
  // libxml2 ends its messages with a line feed, which is trimmed below to keep the reason on one
  // line.
  std::string message = error->message ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  notes->firstError = "line " + std::to_string(error->line) + ": " + message;
}

// libxml2's global state is set up once, before any thread parses.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, xmlInitParser);
}

// Fills in the outcome and returns null, so a caller can refuse in one return statement. `refusal`
// may be null, `error` may not.
XmlDocPtr refuse(XmlRefusal kind, std::string reason, std::string* error, XmlRefusal* refusal) {
  *error = std::move(reason);
  if (refusal) *refusal = kind;
  return nullptr;
}

}  // namespace

XmlDocPtr parseSafeXml(std::string_view text, size_t maxBytes, std::string* error, XmlRefusal* refusal) {
  if (refusal) *refusal = XmlRefusal::None;
  // libxml2 takes the length as an int; the second test keeps the cast below exact.
  if (text.size() > maxBytes || text.size() > size_t(INT_MAX))
    return refuse(XmlRefusal::TooLarge,
                  "the text is " + std::to_string(text.size()) + " bytes, above the bound of " +
                      std::to_string(maxBytes),
                  error, refusal);
  initialiseOnce();
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (!ctxt) return refuse(XmlRefusal::Malformed, "out of memory", error, refusal);
  ParseNotes notes;
  // The context borrows this local, so it has to be freed before the function returns.
  ctxt->_private = &notes;
  ctxt->sax->internalSubset = refuseDoctype;
  ctxt->sax->serror = keepFirstError;
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: nothing is substituted or loaded, and
  // libxml2's own depth and size limits stay in force.
  const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES;
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), nullptr, "UTF-8", options));
  // Read before the context goes; the tree is not freed with the context and stays with doc.
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  // Tested first: a stopped parse also fails the next test and would be reported as merely
  // malformed.
  if (notes.doctype)
    return refuse(XmlRefusal::Doctype,
                  "line " + std::to_string(notes.doctypeLine) + ": a document type declaration is not allowed",
                  error, refusal);
  if (!doc || !wellFormed)
    return refuse(XmlRefusal::Malformed, notes.firstError.empty() ? "malformed XML" : notes.firstError, error,
                  refusal);
  return doc;
}

// Looks at direct children only and stops at the first offender. XML_PARSE_NOCDATA turns CDATA
// into text nodes, so it is reported as text.
bool onlyElementChildren(const xmlNode* node, std::string* error) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE || child->type == XML_COMMENT_NODE) continue;
    if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) continue;
    *error = xmlLinePrefix(child) + "<" + std::string(xmlName(node)) + "> holds " +
             (child->type == XML_TEXT_NODE ? "text" : "a node") + " where only elements belong";
    return false;
  }
  return true;
}

std::string xmlAttributeText(const xmlAttr* attr) {
  std::string value;
  for (const xmlNode* part = attr->children; part; part = part->next)
    if (part->content) value += reinterpret_cast<const char*>(part->content);
  return value;
}

// Compares the name alone, without the attribute's namespace, and the first match wins. An
// attribute with an empty value gives an empty string, not nullopt.
std::optional<std::string> xmlAttribute(const xmlNode* node, std::string_view name) {
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
    if (std::string_view(reinterpret_cast<const char*>(attr->name)) == name) return xmlAttributeText(attr);
  return std::nullopt;
}

std::string xmlLinePrefix(const xmlNode* node) {
  // The parse sets XML_PARSE_BIG_LINES so that line numbers above 65535 are not lost.
  return "line " + std::to_string(xmlGetLineNo(node)) + ": ";
}

}  // namespace hq::xml
