// A read-only view of an HTML document over libxml2's forgiving HTML parser:
// the parser keeps the document and the charset it declares, node cursors
// move over the tree, enumerators walk a node's children and attributes, and
// Walk reports every node on entry and on exit. Mail and MIME.
//
// libxml2 is handed valid UTF-8 only: input that is not valid UTF-8 is
// converted first (from the charset its meta element declares, else from
// windows-1252), so every name, text and attribute value read here is UTF-8.
// libxml2 reports nothing (its error and warning callbacks are silent) and no
// process-wide libxml2 setting is changed. A parser and its cursors belong to
// one thread at a time; cursors, views and enumerators point into the
// document and must not outlive the parser or its next Parse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Object.h"

// libxml2's records, declared opaquely; only HTMLParser.cpp includes libxml2.
struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;

namespace mail {

class TAdvancedHTMLParser;
class THTMLNode;
class THTMLNodeEnumerator;
class THTMLAttributeEnumerator;

// libxml2's node type numbers that callers meet.
enum THTMLNodeType : int32_t {
  hntElement = 1,
  hntText = 3,
  hntComment = 8,
  hntHTMLDocument = 13,
  hntDTD = 14,
};

// One attribute of an element: a cursor that moves to the next attribute.
class THTMLAttribute : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLAttribute)

  // A cursor on Attribute, which must exist.
  explicit THTMLAttribute(_xmlAttr* Attribute) : Attribute(Attribute) {}

  // The attribute's name as the document has it.
  std::string_view Name() const;
  // The content of the attribute's first child; "" when it has none.
  std::string Value() const;
  // Moves to the next attribute of the element and answers true; false (the
  // cursor stays) when there is none.
  bool MoveToNext();

 private:
  _xmlAttr* Attribute;
};

// The attributes of one node, as a view that is re-pointed when its cursor
// moves.
class THTMLAttributes : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLAttributes)

  // A new enumerator over the attributes (the caller owns it).
  std::unique_ptr<THTMLAttributeEnumerator> GetEnumerator() const;
  _xmlAttr* FirstAttribute() const { return First; }

 private:
  friend class THTMLNode;
  _xmlAttr* First = nullptr;
};

// Walks a node's attributes: MoveNext answers false for no attributes, true on
// its first call, later whether the cursor moved to a further attribute.
// GetCurrent is the one moving cursor (nullptr without attributes).
class THTMLAttributeEnumerator : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLAttributeEnumerator)

  explicit THTMLAttributeEnumerator(_xmlAttr* FirstAttribute);
  bool MoveNext();
  THTMLAttribute* GetCurrent() const { return Current.get(); }

 private:
  bool First = true;
  std::unique_ptr<THTMLAttribute> Current;
};

// The children of one node, as a view that is re-pointed when its cursor
// moves.
class THTMLNodes : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLNodes)

  // A new enumerator over the children (the caller owns it).
  std::unique_ptr<THTMLNodeEnumerator> GetEnumerator() const;
  _xmlNode* FirstNode() const { return First; }

 private:
  friend class THTMLNode;
  _xmlNode* First = nullptr;
  TAdvancedHTMLParser* Parser = nullptr;
};

// Walks a node's children like THTMLAttributeEnumerator walks attributes.
class THTMLNodeEnumerator : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLNodeEnumerator)

  THTMLNodeEnumerator(_xmlNode* FirstNode, TAdvancedHTMLParser* Parser);
  ~THTMLNodeEnumerator() override;
  bool MoveNext();
  THTMLNode* GetCurrent() const { return Current.get(); }

 private:
  bool First = true;
  std::unique_ptr<THTMLNode> Current;
};

// A movable cursor over the document's nodes; moving it changes which node it
// stands for, and its Children and Attributes views follow.
class THTMLNode : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTMLNode)

  // A cursor on Node, which must exist; Parser converts its texts.
  THTMLNode(_xmlNode* Node, TAdvancedHTMLParser* Parser);

  // The node's name as libxml2 gives it (element names in lower case, "text"
  // for text nodes); "" for a node without one. Valid while the document is.
  std::string_view Name() const;
  // libxml2's type number of the node (THTMLNodeType).
  int32_t NodeType() const;
  // The parent's name when the parent is an element; "" otherwise.
  std::string_view ParentName() const;
  // A text node's content; for an element whose first child is a text node,
  // that child's content; otherwise "". Through the parser's ConvertText.
  std::string GetText() const;
  // GetText without the copy: the text as the document holds it (already
  // UTF-8, as ConvertText leaves it). Valid while the document is.
  std::string_view GetTextView() const;
  // The value of the first attribute named exactly Name (case counts),
  // through ConvertText; "" when there is none or the node is no element.
  std::string GetAttribute(std::string_view Name) const;

  // Each moves the cursor and answers true; false (the cursor stays) when
  // there is no such node.
  bool MoveToFirstChild();
  bool MoveToNext();
  bool MoveToParent();
  // A new, separate cursor on the parent (the caller owns it); nullptr when
  // the node has none.
  std::unique_ptr<THTMLNode> CreateParentNode() const;

  const THTMLNodes& Children() const { return ChildNodes; }
  const THTMLAttributes& Attributes() const { return NodeAttributes; }
  // The libxml2 node the cursor stands on.
  _xmlNode* Handle() const { return Node; }

 private:
  void MoveTo(_xmlNode* NewNode);

  _xmlNode* Node;
  THTMLNodes ChildNodes;
  THTMLAttributes NodeAttributes;
  TAdvancedHTMLParser* Parser;
};

// Called by Walk for each node: the one cursor Walk moves (it must not be
// moved or kept), the depth (the document node 0) and whether the node is
// being entered (true) or left.
using TXMLNodeCallback = std::function<void(THTMLNode& Node, int32_t Level, bool Enter)>;

// One HTML document parsed by libxml2.
class TAdvancedHTMLParser : public core::TObject {
 public:
  QUILL_CLASS_NAME(TAdvancedHTMLParser)

  // No document, no root, an empty Charset.
  TAdvancedHTMLParser();
  // Frees the document (every cursor into it becomes invalid).
  ~TAdvancedHTMLParser() override;

  // Parses Text, freeing an earlier document and its root first, and empties
  // Charset. Text that is valid UTF-8 is parsed as it is; other text is
  // converted to UTF-8 first, from the charset MetaCharset finds in it
  // (unless NoCharsetDetection) and from windows-1252 when there is none or
  // that conversion fails. Unless NoCharsetDetection, DetectCharset runs on
  // the document. Answers whether a document resulted (not for an empty
  // Text or one of 2 GiB or more). Never raises but for lack of memory.
  bool Parse(std::string_view Text, bool NoCharsetDetection = false);
  // Charset := Name when Charset is still empty and Name is not. When the
  // document came from a windows-1252 reading, its input is parsed again
  // from Name (kept as it is when that conversion fails).
  void SetDefaultCharset(std::string_view Name);
  // Reports every node twice, in document order, to Callback: first with
  // Enter true, then with Enter false (a leaf at once after its entry). The
  // document node has Level 0, its children 1 and so on. Iterative: the depth
  // of the tree costs no stack. Nothing without a document.
  void Walk(const TXMLNodeCallback& Callback);
  // Charset := the charset of the first meta element of html/head that
  // names one: its charset attribute, or for http-equiv Content-Type (any
  // case) the charset parameter of its content. Nothing without a document.
  void DetectCharset();
  // Text in UTF-8. Every text of the document is UTF-8 already (input is
  // converted before parsing), so Text comes back unchanged.
  std::string ConvertText(std::string_view Text) const;

  // The declared or default charset; "" for none.
  const std::string& Charset() const { return CharsetName; }
  // A cursor on the document node; nullptr without a document.
  THTMLNode* Root() const { return RootNode.get(); }
  // The libxml2 document; nullptr without one.
  _xmlDoc* Document() const { return Doc; }
  // The UTF-8 bytes handed to libxml2 when the input had to be converted;
  // empty when it was parsed as given (or there is no document).
  const std::string& ConvertedText() const { return Parsed; }

 private:
  void FreeDocument();
  void AdoptDocument(_xmlDoc* Document, std::string Converted);

  _xmlDoc* Doc = nullptr;
  std::unique_ptr<THTMLNode> RootNode;
  std::string CharsetName;
  // The converted input libxml2 read; empty when it read the input itself.
  std::string Parsed;
  // The original input while the document is a windows-1252 reading of it.
  std::string FallbackInput;
  bool ReadAsWindows1252 = false;
};

// Text read as windows-1252, in UTF-8 (the five undefined bytes dropped).
std::string Windows1252ToUTF8(std::string_view Text);

}  // namespace mail
