// The HTML document parser over libxml2: parsing through a context of our
// own, the cursors, views and enumerators, the walk and the meta charset.
#include "mail/HTMLParser.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <mutex>

#include "core/StringEncodings.h"
#include "mail/MimeHTML.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeText.h"
#include "streams/iconvunit.h"

namespace mail {

namespace {

// libxml2's HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
// HTML_PARSE_NONET: recover from broken markup, report nothing, fetch nothing.
constexpr int kParseOptions = 0x861;
constexpr const char* kBaseURL = "baseurl";

void SilentMessage(void*, const char*, ...) {}
void SilentStructuredError(void*, xmlErrorPtr) {}

// Parsers may start on several threads, and call_once makes the others wait until the library is
// initialised.
void InitLibxml2Once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The view borrows the tree's memory and ends with the document; a null pointer gives an empty
// view.
std::string_view XmlText(const xmlChar* Text) {
  return Text ? std::string_view(reinterpret_cast<const char*>(Text)) : std::string_view();
}

// Text in UTF-8 for libxml2 when it is not valid UTF-8 itself: from Charset
// when that conversion gives valid UTF-8, else a windows-1252 reading
// (UsedWindows1252 tells which).
std::string ConvertInput(std::string_view Text, std::string_view Charset, bool& UsedWindows1252) {
  UsedWindows1252 = false;
  if (!Charset.empty()) {
    try {
      std::string converted = streams::ConvertCharsetRaw(Charset, "utf-8", Text);
      // A conversion that fails gives Text back, which is not valid.
      if (core::IsWellFormedUTF8(converted)) return converted;
    } catch (const streams::EIconvError&) {
      // an unknown charset: read as windows-1252 below
    }
  }
  UsedWindows1252 = true;
  return Windows1252ToUTF8(Text);
}

// A new document of UTF-8 Text (below 2 GiB); nullptr when libxml2 makes
// none.
xmlDoc* ReadDocument(std::string_view Text) {
  // libxml2 takes the length as an int, so longer input is refused before the cast below.
  if (Text.empty() || Text.size() >= static_cast<size_t>(INT_MAX)) return nullptr;
  InitLibxml2Once();
  htmlParserCtxtPtr context = htmlNewParserCtxt();
  if (!context) return nullptr;
  // This context's own handler copy: silent, whatever the options reset.
  context->sax->error = SilentMessage;
  context->sax->warning = SilentMessage;
  context->sax->serror = SilentStructuredError;
  context->vctxt.error = SilentMessage;
  context->vctxt.warning = SilentMessage;
  // Text is UTF-8 by now, whatever its markup declares, so the encoding is given explicitly.
  // Otherwise a meta tag naming the old charset could have converted text decoded a second time.
  xmlDoc* document = htmlCtxtReadMemory(context, Text.data(), static_cast<int>(Text.size()),
                                        kBaseURL, "UTF-8", kParseOptions);
  // Freeing the context leaves the document alive; the caller owns it and must release it with
  // xmlFreeDoc.
  htmlFreeParserCtxt(context);
  return document;
}

}  // namespace

std::string Windows1252ToUTF8(std::string_view Text) {
  std::string result = streams::ConvertCharset("windows-1252", "utf-8//ignore", Text);
  // iconv always knows windows-1252; should it not, no byte may stay invalid.
  if (!core::IsWellFormedUTF8(result)) result = core::Latin1ToUTF8(Text);
  return result;
}

// ---------------------------------------------------------------------------
// Attributes

std::string_view THTMLAttribute::Name() const {
  return XmlText(Attribute->name);
}

// The value is the text of the attribute's first child. An attribute without children gives "",
// the same as an empty value.
std::string THTMLAttribute::Value() const {
  const xmlNode* child = Attribute->children;
  return child ? std::string(XmlText(child->content)) : std::string();
}

// At the last attribute the cursor stays where it is, so further calls keep returning false.
bool THTMLAttribute::MoveToNext() {
  if (!Attribute->next) return false;
  Attribute = Attribute->next;
  return true;
}

std::unique_ptr<THTMLAttributeEnumerator> THTMLAttributes::GetEnumerator() const {
  return std::make_unique<THTMLAttributeEnumerator>(First);
}

THTMLAttributeEnumerator::THTMLAttributeEnumerator(_xmlAttr* FirstAttribute) {
  if (FirstAttribute) Current = std::make_unique<THTMLAttribute>(FirstAttribute);
}

// The first call only confirms the item that Current already stands on; later calls move. A loop
// that calls MoveNext before each use of Current therefore does not skip the first attribute.
bool THTMLAttributeEnumerator::MoveNext() {
  if (!Current) return false;
  if (First) {
    First = false;
    return true;
  }
  return Current->MoveToNext();
}

// ---------------------------------------------------------------------------
// Nodes

std::unique_ptr<THTMLNodeEnumerator> THTMLNodes::GetEnumerator() const {
  return std::make_unique<THTMLNodeEnumerator>(First, Parser);
}

THTMLNodeEnumerator::THTMLNodeEnumerator(_xmlNode* FirstNode, TAdvancedHTMLParser* Parser) {
  if (FirstNode) Current = std::make_unique<THTMLNode>(FirstNode, Parser);
}

THTMLNodeEnumerator::~THTMLNodeEnumerator() = default;

// Works as the attribute enumerator does: the first call does not move, and an empty list returns
// false at once.
bool THTMLNodeEnumerator::MoveNext() {
  if (!Current) return false;
  if (First) {
    First = false;
    return true;
  }
  return Current->MoveToNext();
}

THTMLNode::THTMLNode(_xmlNode* Node, TAdvancedHTMLParser* Parser) : Node(Node), Parser(Parser) {
  // The parser is set once here, because MoveTo renews only the First pointers of the two views.
  ChildNodes.Parser = Parser;
  MoveTo(Node);
}

// The moves below all go through here so that ChildNodes and NodeAttributes follow the cursor;
// assigning Node alone would leave them on the previous node.
void THTMLNode::MoveTo(_xmlNode* NewNode) {
  Node = NewNode;
  // The document node is an xmlDoc: it shares the first fields (type, name,
  // children, parent, next) with xmlNode, but has no properties or content.
  ChildNodes.First = Node->children;
  NodeAttributes.First = Node->type == XML_ELEMENT_NODE ? Node->properties : nullptr;
}

std::string_view THTMLNode::Name() const {
  if (Node->type == XML_HTML_DOCUMENT_NODE || Node->type == XML_DOCUMENT_NODE) return {};
  return XmlText(Node->name);
}

int32_t THTMLNode::NodeType() const {
  return static_cast<int32_t>(Node->type);
}

// The topmost element has the document as its parent, not an element, and so gets an empty name.
std::string_view THTMLNode::ParentName() const {
  const xmlNode* parent = Node->parent;
  return parent && parent->type == XML_ELEMENT_NODE ? XmlText(parent->name) : std::string_view();
}

std::string THTMLNode::GetText() const {
  const std::string_view content = GetTextView();
  return Parser ? Parser->ConvertText(content) : std::string(content);
}

// An element gives only the text node that comes first in it: <p>Hi <b>x</b></p> gives "Hi ", and
// <p><b>x</b></p> gives nothing. The view points into the tree, so it must not outlive the
// document.
std::string_view THTMLNode::GetTextView() const {
  const xmlNode* text = nullptr;
  if (Node->type == XML_TEXT_NODE)
    text = Node;
  else if (Node->type == XML_ELEMENT_NODE && Node->children &&
           Node->children->type == XML_TEXT_NODE)
    text = Node->children;
  return text ? XmlText(text->content) : std::string_view();
}

// Names are compared exactly, and libxml2's HTML parser stores them in lower case, so Name must be
// lower case too. A missing attribute and an empty one both give "".
std::string THTMLNode::GetAttribute(std::string_view Name) const {
  if (!NodeAttributes.First) return {};
  THTMLAttribute attribute(NodeAttributes.First);
  do {
    if (attribute.Name() == Name) {
      const std::string value = attribute.Value();
      return Parser ? Parser->ConvertText(value) : value;
    }
  } while (attribute.MoveToNext());
  return {};
}

// On failure the cursor stays put, as in the other moves; Walk relies on this to go on from the
// same node.
bool THTMLNode::MoveToFirstChild() {
  if (!Node->children) return false;
  MoveTo(Node->children);
  return true;
}

bool THTMLNode::MoveToNext() {
  if (!Node->next) return false;
  MoveTo(Node->next);
  return true;
}

bool THTMLNode::MoveToParent() {
  if (!Node->parent) return false;
  MoveTo(Node->parent);
  return true;
}

// Gives the caller a separate cursor on the parent and leaves this one in place.
std::unique_ptr<THTMLNode> THTMLNode::CreateParentNode() const {
  if (!Node->parent) return nullptr;
  return std::make_unique<THTMLNode>(Node->parent, Parser);
}

// ---------------------------------------------------------------------------
// The parser

TAdvancedHTMLParser::TAdvancedHTMLParser() = default;

TAdvancedHTMLParser::~TAdvancedHTMLParser() {
  FreeDocument();
}

// RootNode points into the tree and goes first. Cursors and views that callers still hold on the
// old document are invalid after this.
void TAdvancedHTMLParser::FreeDocument() {
  RootNode.reset();
  if (Doc) xmlFreeDoc(Doc);
  Doc = nullptr;
  Parsed.clear();
}

// Takes ownership of Document, which FreeDocument later releases. The old tree goes first, so
// Document must not be the one already held.
void TAdvancedHTMLParser::AdoptDocument(_xmlDoc* Document, std::string Converted) {
  FreeDocument();
  Doc = Document;
  Parsed = std::move(Converted);
  RootNode = std::make_unique<THTMLNode>(reinterpret_cast<xmlNode*>(Doc), this);
}

// Old state is cleared before anything can fail, so a false result leaves neither a document nor a
// charset name. Input that is not valid UTF-8 is converted first, using the charset its meta tag
// names unless detection is off.
bool TAdvancedHTMLParser::Parse(std::string_view Text, bool NoCharsetDetection) {
  FreeDocument();
  CharsetName.clear();
  FallbackInput.clear();
  ReadAsWindows1252 = false;
  if (Text.empty() || Text.size() >= static_cast<size_t>(INT_MAX)) return false;
  // Valid UTF-8 goes to libxml2 as it is, without a copy.
  std::string converted;
  if (!core::IsWellFormedUTF8(Text))
    converted = ConvertInput(Text, NoCharsetDetection ? "" : MetaCharset(Text), ReadAsWindows1252);
  // For valid UTF-8 input converted stays empty, and Text itself is read.
  xmlDoc* document = ReadDocument(converted.empty() ? Text : converted);
  if (!document) return false;
  // The original bytes are kept only after a windows-1252 fallback, so that SetDefaultCharset can
  // decode them again.
  if (ReadAsWindows1252) FallbackInput.assign(Text);
  AdoptDocument(document, std::move(converted));
  // Detection walks the tree and so has to follow AdoptDocument.
  if (!NoCharsetDetection) DetectCharset();
  return true;
}

// A charset found in the document, or set by an earlier call, wins over Name. Otherwise Name is
// recorded, and the text is parsed again only if it had been read as windows-1252. A second parse
// replaces the tree, so earlier cursors and views become invalid.
void TAdvancedHTMLParser::SetDefaultCharset(std::string_view Name) {
  if (!CharsetName.empty() || Name.empty()) return;
  CharsetName.assign(Name);
  if (!ReadAsWindows1252) return;
  bool used_windows1252 = false;
  std::string converted = ConvertInput(FallbackInput, Name, used_windows1252);
  // CharsetName keeps the given name even when the bytes could not be converted from it.
  if (used_windows1252) return;  // the windows-1252 reading stays
  xmlDoc* document = ReadDocument(converted);
  if (!document) return;
  AdoptDocument(document, std::move(converted));
  ReadAsWindows1252 = false;
  FallbackInput.clear();
}

// Visits the tree without recursion, so deep nesting uses no extra stack, and reports a node once
// on entry and once after its children. For a document holding only html with an empty head and
// body, the calls are document 0 in, html 1 in, head 2 in and out, body 2 in and out, html 1 out,
// document 0 out.
void TAdvancedHTMLParser::Walk(const TXMLNodeCallback& Callback) {
  if (!Doc) return;
  THTMLNode cursor(reinterpret_cast<xmlNode*>(Doc), this);
  bool enter = true;
  int32_t level = 0;
  for (;;) {
    Callback(cursor, level, enter);
    if (enter) {
      if (cursor.MoveToFirstChild()) {
        ++level;
        continue;
      }
      // A node without children gets its closing call here, since no child will lead back to it.
      Callback(cursor, level, false);
    }
    if (cursor.MoveToNext()) {
      enter = true;
      continue;
    }
    // Only the document node has no parent, so the walk ends after its closing call.
    if (!cursor.MoveToParent()) break;
    --level;
    enter = false;
  }
}

// Looks only at meta elements directly inside html and head, and the first one that yields a name
// ends the search. It records the name without decoding anything again, since Parse has already
// converted the text.
void TAdvancedHTMLParser::DetectCharset() {
  if (!Doc) return;
  for (xmlNode* html = Doc->children; html; html = html->next) {
    if (html->type != XML_ELEMENT_NODE || XmlText(html->name) != "html") continue;
    for (xmlNode* head = html->children; head; head = head->next) {
      if (head->type != XML_ELEMENT_NODE || XmlText(head->name) != "head") continue;
      for (xmlNode* meta = head->children; meta; meta = meta->next) {
        if (meta->type != XML_ELEMENT_NODE || XmlText(meta->name) != "meta") continue;
        const THTMLNode cursor(meta, this);
        std::string name = detail::Trim(cursor.GetAttribute("charset"));
        // The older form is tried only without a charset attribute: http-equiv "Content-Type" with
        // content "text/html; charset=koi8-r" gives koi8-r.
        if (name.empty() &&
            detail::SameTextAscii(detail::TrimView(cursor.GetAttribute("http-equiv")),
                                  "content-type"))
          name = GetHeaderParameterUnescaped("charset", cursor.GetAttribute("content"), ';', false,
                                             true, '"');
        if (!name.empty()) {
          CharsetName = std::move(name);
          return;
        }
      }
    }
  }
}

// The tree already holds UTF-8, so the text is copied unchanged.
std::string TAdvancedHTMLParser::ConvertText(std::string_view Text) const {
  return std::string(Text);
}

}  // namespace mail
