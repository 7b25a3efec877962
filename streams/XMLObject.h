// The XML document model: one node class for document roots, elements,
// declarations and text fragments, with its parser (from strings, files and
// streams), its indenting writer, name validation and path queries.
// Streams, compression, archives and XML (XMLUnit).
//
// Values and attributes stay in their escaped text form and are decoded on
// reading (xetXML). No document type declaration, entity declaration or
// external reference is ever read or expanded. A tree is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/AnsiStringList.h"
#include "core/Object.h"
#include "core/Streams.h"
#include "streams/XMLPath.h"
#include "streams/XMLText.h"

namespace streams {

enum TXMLObjectType : int { xtNone = 0, xtEndTag = 1, xtPartTag = 2, xtXMLDeclaration = 3 };
// xdtCDATA: the value is written inside a CDATA section, never escaped or
// decoded.
enum TXMLDataType : int { xdtPCDATA = 0, xdtCDATA = 1 };

class TXMLObject;
// Child nodes in document order (owned by their parent; a result of
// SelectNodes owns nothing).
using TXMLChildren = std::vector<TXMLObject*>;

// The parser stops at this many open elements: the tree read so far stays
// and the rest of the input is not read.
inline constexpr int32_t XMLMaxOpenElements = 1000;
// Texts of this many bytes or more are held as streams, not copied.
inline constexpr int64_t XMLLargeValueSize = 65535;

class TXMLParser;

class TXMLObject : public core::TObject {
 public:
  QUILL_CLASS_NAME(TXMLObject)

  // An empty node; a non-empty Text is parsed into it (LoadFromString,
  // declarations dropped).
  explicit TXMLObject(std::string_view Text = {});
  // Clears, then frees what it owns.
  ~TXMLObject() override;

  // A node whose value stream is Stream (freed with the node when
  // OwnsStream), parsed from Stream's position in range mode or, with
  // StreamMode, in stream mode (for streams that cannot seek). Without
  // OwnsStream, Stream must outlive the node and every window onto it.
  // Exceptions of Stream pass through.
  static std::unique_ptr<TXMLObject> CreateFromStream(core::TStream* Stream, bool OwnsStream,
                                                      bool StreamMode = false);
  // An empty node, then LoadFromFile (FileName, no declarations, Buffered).
  static std::unique_ptr<TXMLObject> CreateFromFile(const std::string& FileName,
                                                    bool Buffered = false);

  // Frees the children, empties the attributes, the value and Name and sets
  // xdtPCDATA; ObjectType and Namespaced stay.
  void Clear();
  // A new nameless node parsed from GetXML: a copy of this node as its child
  // or, for a nameless node, copies of its children.
  std::unique_ptr<TXMLObject> Clone() const;

  // --- children
  // Appends a new node Name (a text fragment when empty) of DataType; a
  // non-empty Value is stored with SetValue (Value, EncodeType).
  TXMLObject* AddChild(std::string_view Name, std::string_view Value = {},
                       TXMLEncodeType EncodeType = xetXML, TXMLDataType DataType = xdtPCDATA);
  TXMLObject* AddChildInt(std::string_view Name, int32_t Value);
  TXMLObject* AddChildBool(std::string_view Name, bool Value);
  // A new child whose value is Stream (owned unless this node is a
  // non-owning stream root, see SetValueStream).
  TXMLObject* AddChildStream(std::string_view Name, core::TStream* Stream);
  // Appends Node, which this node then owns. Returns Node.
  TXMLObject* AddChildObject(TXMLObject* Node);
  // One child per non-empty trimmed text of Values (separated by ";;").
  void AddChildren(std::string_view Name, std::string_view Values,
                   TXMLEncodeType EncodeType = xetXML, TXMLDataType DataType = xdtPCDATA);
  // The first child Name (FindChild) or a new one, with its name, data type
  // and value set again.
  TXMLObject* SetChild(std::string_view Name, std::string_view Value,
                       TXMLEncodeType EncodeType = xetXML, TXMLDataType DataType = xdtPCDATA);
  // The first child named Name (exact case; for a namespaced child also its
  // part after the first colon; "*" any child) that meets Cond when one with
  // HasCond is given. Null when none matches.
  TXMLObject* FindChild(std::string_view Name, const TXPathCond* Cond = nullptr) const;
  // Every child FindChild would match, without the "*" wildcard.
  TXMLChildren FindChildren(std::string_view Name, const TXPathCond* Cond = nullptr) const;
  TXMLObject* FirstChild() const { return children_.empty() ? nullptr : children_.front(); }
  int32_t ChildCount() const { return int32_t(children_.size()); }
  const TXMLChildren& Children() const { return children_; }

  // --- attributes
  // Stores Value (xetNone: unchanged, else XMLEncode) in the attribute Name:
  // with FindExisting in the first one of that name, else a new one. An
  // empty Value does nothing without FindExisting and deletes the found
  // attribute with it.
  void SetAttribute(std::string_view Name, std::string_view Value,
                    TXMLEncodeType EncodeType = xetXML, bool FindExisting = true,
                    bool IgnoreCase = false);
  // The first attribute Name's value, decoded unless xetNone; "" when missing.
  std::string GetAttribute(std::string_view Name, TXMLEncodeType EncodeType = xetXML,
                           bool IgnoreCase = false) const;
  // -1 when there is none.
  int32_t IndexOfAttribute(std::string_view Name, bool IgnoreCase = false) const;
  // Removes the attribute at Index (by Name when Index is -1), moving the
  // last one into its place; False when there is no such attribute.
  bool DeleteAttribute(std::string_view Name, bool IgnoreCase = false, int32_t Index = -1);
  void ClearAttributes() { attributes_.clear(); }
  const TXMLAttributes& Attributes() const { return attributes_; }

  // --- values
  // Releases the value stream; stores Value unchanged for xetNone or
  // xdtCDATA, else XMLEncode (Value).
  void SetValue(std::string_view Value, TXMLEncodeType EncodeType = xetXML);
  // The value stream's whole content (converted to UTF-8 when it came from a
  // document with a declared encoding) or the value text; decoded unless
  // xetNone or xdtCDATA. Exceptions of the stream pass through.
  std::string GetValue(TXMLEncodeType EncodeType = xetXML) const;
  std::string GetText() const { return GetValue(xetXML); }
  void SetText(std::string_view Value) { SetValue(Value, xetXML); }
  std::string GetRawValue() const { return GetValue(xetNone); }
  void SetRawValue(std::string_view Value) { SetValue(Value, xetNone); }
  int32_t GetValueAsInteger() const;
  bool GetValueAsBoolean() const;
  double GetValueAsFloat() const;
  void SetValueAsInteger(int32_t Value);
  void SetValueAsBoolean(bool Value);
  void SetValueAsFloat(double Value);
  // Releases the previous stream, empties the value text and makes Stream
  // the value, owned unless this node was made by CreateFromStream without
  // OwnsStream.
  void SetValueStream(core::TStream* Stream);
  // The value stream, or null.
  core::TStream* ValueStream() const { return value_stream_.get(); }
  bool HasValue() const { return value_stream_ != nullptr || !value_.empty(); }

  // --- properties
  const std::string& Name() const { return name_; }
  // Sets Name and Namespaced.
  void SetName(std::string_view Name);
  bool Namespaced() const { return namespaced_; }
  TXMLObjectType ObjectType() const { return object_type_; }
  void SetObjectType(TXMLObjectType Type) { object_type_ = Type; }
  TXMLDataType DataType() const { return data_type_; }
  void SetDataType(TXMLDataType Type) { data_type_ = Type; }

  // --- loading and saving
  // Releases the value stream, makes Text the source (a memory stream) and
  // parses it in range mode, adding to the existing children.
  void LoadFromString(std::string_view Text, bool KeepDeclarations = false);
  void SetXML(std::string_view Text) { LoadFromString(Text, false); }
  // Releases the value stream and parses FileName in range mode: with
  // Buffered through a buffered read-only file stream that this node keeps
  // open, else from its whole content read into memory. False (no node
  // added) when the file is missing or cannot be read; any exception gives
  // False.
  bool LoadFromFile(const std::string& FileName, bool KeepDeclarations = false, bool UTF8 = true,
                    bool Buffered = false);
  // Parses Stream from its position into this node's children. Charset is
  // the texts' encoding ("" for UTF-8). The parser raises nothing of its
  // own; exceptions of Stream pass through.
  void Parse(core::TStream* Stream, bool KeepDeclarations = false, std::string_view Charset = {},
             bool StreamMode = false);
  // Writes the node as XML: LineBreak 1 is CR LF, 0 LF, others none;
  // indentation is (Level - 1) x 2 blanks. Exceptions of Stream pass out.
  void SaveToStream(core::TStream* Stream, bool Indent = true, bool WithDeclaration = false,
                    int32_t Level = 0, bool SkipIndent = false, int32_t LineBreak = 1) const;
  // SaveToStream into memory with CR LF line breaks.
  std::string SaveToString(bool Indent = true, bool WithDeclaration = false,
                           int32_t Level = 0) const;
  std::string GetXML() const { return SaveToString(true, true, 0); }
  // Creates FileName and writes the node (Level 0); False on any failure.
  bool SaveToFile(const std::string& FileName, bool Indent = true, bool WithDeclaration = true,
                  bool UTF8 = true, int32_t LineBreak = 1) const;
  // Whether the node and its children have valid names (IsValidXMLName;
  // declarations exempt) and attributes (valid names, non-empty values);
  // with RemoveInvalid invalid children are freed and removed.
  bool ValidateNames(bool RemoveInvalid);

  // --- path queries
  // The value (or the last item's attribute) at Path, read with
  // EncodeType; Found (when given) gets the node reached, or null. With
  // CreateMissing missing segments are created (not "*"). A path without a
  // named segment gives "" and no node.
  std::string GetPathValue(std::string_view Path, TXMLEncodeType EncodeType = xetXML,
                           TXMLObject** Found = nullptr, bool CreateMissing = false);
  // The node at Path, created when missing, gets SetValue (Value, xetXML);
  // returns it (null when the path names nothing).
  TXMLObject* SetPathValue(std::string_view Path, std::string_view Value);
  // Every node the path reaches, in document order per level (this node
  // alone for a path without items).
  TXMLChildren SelectNodes(std::string_view Path) const;
  // Whether Node's child at ChildIndex (0-based) meets Cond.
  static bool MatchCond(const TXMLObject* Node, const TXPathCond& Cond, int32_t ChildIndex);
  // Makes a newly created node meet Cond where that can be shown.
  static void ApplyCond(TXMLObject* NewNode, const TXPathCond& Cond);

 private:
  friend class TXMLParser;

  void ReleaseValue();
  void SaveTo(class TXMLWriter& Writer, bool Indent, int32_t Level, bool SkipIndent) const;
  bool NameMatches(std::string_view Name, bool Wildcard) const;

  TXMLChildren children_;
  TXMLAttributes attributes_;
  std::shared_ptr<core::TStream> value_stream_;
  std::string stream_charset_;  // the declared encoding of a window's bytes
  bool owns_value_stream_ = true;
  bool stream_is_source_ = false;  // the document parsed into this root
  std::string value_;
  std::string name_;
  bool namespaced_ = false;
  TXMLObjectType object_type_ = xtNone;
  TXMLDataType data_type_ = xdtPCDATA;
};

// Default when Node is null or has no child Name, else the child's value
// (with DefaultIfEmpty an empty one becomes Default). Found tells whether the
// child exists.
std::string XMLChildValue(const TXMLObject* Node, std::string_view Name,
                          TXMLEncodeType EncodeType = xetXML, std::string_view Default = {},
                          bool DefaultIfEmpty = false, bool* Found = nullptr);
// The values of every child matching Name (no "*" wildcard); empty for a
// null Node.
std::unique_ptr<core::TAnsiStringList> GetChildValues(const TXMLObject* Node, std::string_view Name,
                                                      TXMLEncodeType EncodeType = xetXML);
// The child Name, found or appended, gets SetValue (Value, EncodeType).
TXMLObject* SetChildValue(TXMLObject* Node, std::string_view Name, std::string_view Value,
                          TXMLEncodeType EncodeType = xetXML);
// AddChild only for a non-empty Value; null otherwise.
TXMLObject* AddChildIfValue(TXMLObject* Node, std::string_view Name, std::string_view Value,
                            TXMLEncodeType EncodeType = xetXML);

}  // namespace streams
