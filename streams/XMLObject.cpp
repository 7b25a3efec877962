/*
 * Builds, edits, searches and writes a tree of XML nodes. A node owns its children and holds its
 * value either in value_, in the form it is written out, or in value_stream_; setting one drops
 * the other. Loading puts the source text into value_stream_, marks it with stream_is_source_ and
 * hands it to Parse, and saving skips a stream so marked. Saving runs from SaveToStream through
 * the recursive SaveTo into TXMLWriter, which gathers the bytes and breaks up any "]]>" in
 * content. Stream values pass through in pieces, converted to UTF-8 on the way when they have a
 * charset.
 */
#include "streams/XMLObject.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringFormat.h"
#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "streams/XMLPrivate.h"
#include "streams/iconvunit.h"
#include "system/WholeFile.h"

namespace streams {

// ---------------------------------------------------------------------------
// Piece conversion

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr int32_t kPieceSize = 65535;

}  // namespace

TXMLPieceConverter::TXMLPieceConverter(std::string_view Charset) : cd_(kNoConverter) {
  std::string from(Charset);
  NormalizeCharsetName(from);
  // A NUL inside the name would cut it short at c_str() and could open a different charset, so
  // such a name gets no converter.
  if (from.find('\0') == std::string::npos) cd_ = iconv_open("utf-8", from.c_str());
  // ConvertCharset reports the pair it cannot open, once.
  if (cd_ == kNoConverter) ConvertCharset(Charset, "utf-8//ignore", "x");
}

TXMLPieceConverter::~TXMLPieceConverter() {
  if (cd_ != kNoConverter) iconv_close(static_cast<iconv_t>(cd_));
}

// Turns one piece into UTF-8. A character cut by the end of the piece waits in carry_ and goes
// before the next one: with UTF-16 input, 65535 bytes leave one byte over, which joins the first
// byte of the following piece. Last belongs to the final piece only, as it drops an unfinished
// tail and resets the converter. Without a converter the bytes pass through unchanged.
std::string TXMLPieceConverter::Convert(std::string_view Piece, bool Last) {
  if (cd_ == kNoConverter) return std::string(Piece);
  std::string input = std::move(carry_);
  carry_.clear();
  input.append(Piece);
  std::string out;
  out.resize(input.size() * 4 + 16);
  char* in = input.data();
  size_t in_left = input.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const iconv_t cd = static_cast<iconv_t>(cd_);
  while (in_left > 0) {
    const size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    if (r != size_t(-1)) break;
    if (errno == E2BIG) {
      // resize may move the string's storage, so the write position is kept as an offset and dst
      // is rebuilt from it; dst_left has to follow the new size.
      const size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    } else if (errno == EINVAL) {
      if (!Last) carry_.assign(in, in_left);
      break;
    } else {
      ++in;  // a byte that cannot be converted is dropped
      --in_left;
    }
  }
  if (Last) {
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(size_t(dst - out.data()));
  return out;
}

// Rewinds Stream and feeds it to Sink piece by piece, so a large value need not be held whole. The
// view handed over is valid only during the call, as its buffer is used again. Without a Charset a
// multi-byte character may be split between two calls.
void ForEachValuePiece(core::TStream* Stream, std::string_view Charset, bool Encode,
                       const std::function<void(std::string_view)>& Sink) {
  if (Stream == nullptr) return;
  std::unique_ptr<TXMLPieceConverter> converter;
  if (!Charset.empty()) converter = std::make_unique<TXMLPieceConverter>(Charset);
  Stream->Seek(0, core::soBeginning);
  std::string piece(size_t(kPieceSize), '\0');
  for (;;) {
    bool at_end = false;
    const int64_t got = TStreamTools::ReadBuffer(Stream, piece.data(), kPieceSize, at_end);
    // ReadBuffer comes back short only at the end of Stream. A value of exactly 65535 bytes
    // therefore takes a second, empty round, which still calls Convert with last set.
    const bool last = got < kPieceSize;
    std::string_view bytes(piece.data(), size_t(got));
    std::string converted;
    if (converter) {
      converted = converter->Convert(bytes, last);
      bytes = converted;
    }
    if (!bytes.empty()) {
      if (Encode)
        Sink(XMLEncode(bytes));
      else
        Sink(bytes);
    }
    if (last) break;
  }
}

// ---------------------------------------------------------------------------
// The writer's output: bytes gathered and handed to the stream in large
// writes.

class TXMLWriter {
 public:
  // A LineBreak other than 0 or 1 leaves line_break_ empty, so no line breaks are written, even
  // with indenting.
  TXMLWriter(core::TStream* Stream, int32_t LineBreak) : stream_(Stream) {
    if (LineBreak == 1)
      line_break_ = "\r\n";
    else if (LineBreak == 0)
      line_break_ = "\n";
  }
  // Does not flush: whoever makes a writer calls Flush at the end, or the bytes still in buffer_
  // are lost.
  ~TXMLWriter() = default;

  // Markup and other bytes that end a run of ']' in the output.
  void Put(std::string_view S) {
    tail_[0] = tail_[1] = 0;
    Append(S);
  }
  void Put(char C) {
    tail_[0] = tail_[1] = 0;
    if (buffer_.size() + 1 > kBufferSize) Flush();
    buffer_.push_back(C);
  }
  // Leaves tail_ alone, which is why PutGuarded calls it rather than Put.
  void Append(std::string_view S) {
    if (buffer_.size() + S.size() > kBufferSize) {
      Flush();
      if (S.size() >= kBufferSize) {
        stream_->WriteBuffer(S.data(), int64_t(S.size()));
        return;
      }
    }
    buffer_.append(S);
  }
  void Blanks(int32_t Count) {
    if (Count > 0) Put(std::string(size_t(Count), ' '));
  }
  void LineBreak() { Put(line_break_); }
  // An attribute's stored value; a double quote (from a value that was
  // quoted with apostrophes) is written as a reference so that the value
  // keeps its end.
  void PutAttributeValue(std::string_view S) {
    for (size_t quote = S.find('"'); quote != std::string_view::npos; quote = S.find('"')) {
      Put(S.substr(0, quote));
      Put("&quot;");
      S.remove_prefix(quote + 1);
    }
    Put(S);
  }
  // CDATA content, in pieces: a "]]>" inside it ends the section after its
  // "]]" and opens a new one for the '>', so the content reads back whole.
  void PutCDATA(std::string_view S) { PutGuarded(S, "]]><![CDATA[>"); }
  // Text in its stored form; the '>' of a "]]>" in it (which joined pieces
  // or lenient input can hold) is written as a reference, as XML requires.
  void PutText(std::string_view S) { PutGuarded(S, "&gt;"); }
  void StartCDATA() { Put("<![CDATA["); }
  void Flush() {
    if (!buffer_.empty()) stream_->WriteBuffer(buffer_.data(), int64_t(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr size_t kBufferSize = 65536;
  core::TStream* stream_;
  std::string_view line_break_;
  std::string buffer_;
  // S with every '>' that follows "]]" (also across earlier pieces) written
  // as Replacement.
  void PutGuarded(std::string_view S, std::string_view Replacement) {
    // Copies S up to each guarded '>' and puts Replacement in its place. As text, a]]>b becomes
    // a]]&gt;b; as CDATA it becomes a]]]]><![CDATA[>b, where the section closes behind its own ]]
    // and a new one starts with the '>'. A '>' without ]] before it stays as it is.
    size_t from = 0;
    for (size_t gt = S.find('>'); gt != std::string_view::npos; gt = S.find('>', gt + 1)) {
      const char c1 = gt >= 1 ? S[gt - 1] : tail_[1];
      // For the first two bytes of S the look-back reaches into tail_: after a piece ending in ]],
      // a piece starting with '>' takes c1 from tail_[1] and c2 from tail_[0].
      const char c2 = gt >= 2 ? S[gt - 2] : (gt == 1 ? tail_[1] : tail_[0]);
      if (c1 != ']' || c2 != ']') continue;
      Append(S.substr(from, gt - from));
      Append(Replacement);
      from = gt + 1;
    }
    Append(S.substr(from));
    // A one-byte piece shifts tail_ by one, so a ]]> that arrives byte by byte is still found; an
    // empty piece changes nothing.
    if (S.size() >= 2) {
      tail_[0] = S[S.size() - 2];
      tail_[1] = S[S.size() - 1];
    } else if (S.size() == 1) {
      tail_[0] = tail_[1];
      tail_[1] = S[0];
    }
  }

  char tail_[2] = {0, 0};  // the last two bytes of text or CDATA content written
};

// ---------------------------------------------------------------------------
// Construction and lifetime

TXMLObject::TXMLObject(std::string_view Text) {
  if (!Text.empty()) LoadFromString(Text, false);
}

TXMLObject::~TXMLObject() {
  Clear();
}

std::unique_ptr<TXMLObject> TXMLObject::CreateFromStream(core::TStream* Stream, bool OwnsStream,
                                                         bool StreamMode) {
  std::unique_ptr<TXMLObject> node(core::New<TXMLObject>());
  // Ownership is set first, as SetValueStream picks the deleter by it. The source mark comes
  // after, because SetValueStream clears it through ReleaseValue.
  node->owns_value_stream_ = OwnsStream;
  node->SetValueStream(Stream);
  node->stream_is_source_ = Stream != nullptr;
  node->Parse(Stream, false, {}, StreamMode);
  return node;
}

std::unique_ptr<TXMLObject> TXMLObject::CreateFromFile(const std::string& FileName, bool Buffered) {
  std::unique_ptr<TXMLObject> node(core::New<TXMLObject>());
  node->LoadFromFile(FileName, false, true, Buffered);
  return node;
}

// Disposes of the children, so pointers to them from AddChild or FindChild become invalid here.
void TXMLObject::Clear() {
  for (TXMLObject* child : children_) child->Dispose();
  children_.clear();
  attributes_.clear();
  ReleaseValue();
  value_.clear();
  name_.clear();
  data_type_ = xdtPCDATA;
}

// Drops the stream together with the charset and the source mark that describe it; value_ is left
// to the caller.
void TXMLObject::ReleaseValue() {
  value_stream_.reset();
  stream_charset_.clear();
  stream_is_source_ = false;
}

// Copies by parsing this node's XML text again, so the clone has a source stream of its own.
std::unique_ptr<TXMLObject> TXMLObject::Clone() const {
  std::unique_ptr<TXMLObject> copy(core::New<TXMLObject>());
  copy->LoadFromString(GetXML(), false);
  return copy;
}

// ---------------------------------------------------------------------------
// Children

void TXMLObject::SetName(std::string_view Name) {
  name_.assign(Name);
  namespaced_ = name_.find(':') != std::string::npos;
}

TXMLObject* TXMLObject::AddChild(std::string_view Name, std::string_view Value,
                                 TXMLEncodeType EncodeType, TXMLDataType DataType) {
  TXMLObject* child = core::New<TXMLObject>();
  child->SetName(Name);
  // Set before SetValue, which looks at data_type_ to decide whether the value is escaped.
  child->data_type_ = DataType;
  if (!Value.empty()) child->SetValue(Value, EncodeType);
  children_.push_back(child);
  return child;
}

TXMLObject* TXMLObject::AddChildInt(std::string_view Name, int32_t Value) {
  return AddChild(Name, std::to_string(Value), xetXML, xdtPCDATA);
}

TXMLObject* TXMLObject::AddChildBool(std::string_view Name, bool Value) {
  return AddChild(Name, XMLBoolToStr(Value), xetXML, xdtPCDATA);
}

TXMLObject* TXMLObject::AddChildStream(std::string_view Name, core::TStream* Stream) {
  TXMLObject* child = AddChild(Name);
  child->SetValueStream(Stream);
  return child;
}

// Takes ownership of Node: Clear later disposes of it, so the caller must neither free it nor add
// it to a second parent.
TXMLObject* TXMLObject::AddChildObject(TXMLObject* Node) {
  if (Node != nullptr) children_.push_back(Node);
  return Node;
}

// Adds one child per item of a list separated by ";;", trimmed and with blank items left out: "a;;
// ;;b" adds a and b. The separator appended to the copy lets the loop treat the last item like the
// others.
void TXMLObject::AddChildren(std::string_view Name, std::string_view Values,
                             TXMLEncodeType EncodeType, TXMLDataType DataType) {
  if (Values.empty()) return;
  std::string all(Values);
  all += ";;";
  size_t from = 0;
  for (size_t sep = all.find(";;"); sep != std::string::npos; sep = all.find(";;", from)) {
    const std::string item = core::TrimBlanks(std::string_view(all).substr(from, sep - from));
    if (!item.empty()) AddChild(Name, item, EncodeType, DataType);
    from = sep + 2;
  }
}

// Changes the first match in place, or adds a child when there is none. A child found as ns:item
// under the name item is renamed to item.
TXMLObject* TXMLObject::SetChild(std::string_view Name, std::string_view Value,
                                 TXMLEncodeType EncodeType, TXMLDataType DataType) {
  TXMLObject* child = FindChild(Name);
  if (child == nullptr) child = AddChild(Name);
  child->SetName(Name);
  child->data_type_ = DataType;
  child->SetValue(Value, EncodeType);
  return child;
}

// A node named ns:item is matched by ns:item and by item, but a node named item is not matched by
// ns:item. The name "*" counts only with Wildcard, which FindChild passes and FindChildren does
// not.
bool TXMLObject::NameMatches(std::string_view Name, bool Wildcard) const {
  if (name_ == Name) return true;
  if (Wildcard && Name == "*") return true;
  if (namespaced_) {
    const size_t colon = name_.find(':');
    return std::string_view(name_).substr(colon + 1) == Name;
  }
  return false;
}

TXMLObject* TXMLObject::FindChild(std::string_view Name, const TXPathCond* Cond) const {
  const bool test = Cond != nullptr && Cond->HasCond;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]->NameMatches(Name, true)) continue;
    // MatchCond gets the child's index among all children, not among those of this name.
    if (test && !MatchCond(this, *Cond, int32_t(i))) continue;
    return children_[i];
  }
  return nullptr;
}

TXMLChildren TXMLObject::FindChildren(std::string_view Name, const TXPathCond* Cond) const {
  TXMLChildren found;
  const bool test = Cond != nullptr && Cond->HasCond;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]->NameMatches(Name, false)) continue;
    if (test && !MatchCond(this, *Cond, int32_t(i))) continue;
    found.push_back(children_[i]);
  }
  return found;
}

// ---------------------------------------------------------------------------
// Attributes

namespace {

bool SameName(std::string_view a, std::string_view b, bool IgnoreCase) {
  if (a.size() != b.size()) return false;
  if (!IgnoreCase) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// An empty Value stores nothing: with FindExisting it deletes the attribute, otherwise the call
// has no effect. Without FindExisting the attribute is appended unsearched, so the caller has to
// know that the name is new, or it will be there twice.
void TXMLObject::SetAttribute(std::string_view Name, std::string_view Value,
                              TXMLEncodeType EncodeType, bool FindExisting, bool IgnoreCase) {
  if (Value.empty() && !FindExisting) return;
  int32_t index = -1;
  if (FindExisting) {
    index = IndexOfAttribute(Name, IgnoreCase);
    if (Value.empty()) {
      if (index >= 0) DeleteAttribute(Name, IgnoreCase, index);
      return;
    }
  }
  if (index < 0) {
    attributes_.push_back(TXMLAttribute{std::string(Name), {}});
    index = int32_t(attributes_.size()) - 1;
  }
  attributes_[size_t(index)].Value =
      EncodeType == xetNone ? std::string(Value) : XMLEncode(Value, false, false);
}

std::string TXMLObject::GetAttribute(std::string_view Name, TXMLEncodeType EncodeType,
                                     bool IgnoreCase) const {
  const int32_t index = IndexOfAttribute(Name, IgnoreCase);
  if (index < 0) return {};
  const std::string& value = attributes_[size_t(index)].Value;
  return EncodeType == xetNone ? value : XMLDecode(value);
}

int32_t TXMLObject::IndexOfAttribute(std::string_view Name, bool IgnoreCase) const {
  for (size_t i = 0; i < attributes_.size(); ++i)
    if (SameName(attributes_[i].Name, Name, IgnoreCase)) return int32_t(i);
  return -1;
}

// An Index other than -1 is used as given, without a look at Name. The last attribute moves into
// the gap, so the order changes and indexes held elsewhere go stale: deleting a from a, b, c
// leaves c, b.
bool TXMLObject::DeleteAttribute(std::string_view Name, bool IgnoreCase, int32_t Index) {
  if (Index == -1) Index = IndexOfAttribute(Name, IgnoreCase);
  if (Index < 0 || size_t(Index) >= attributes_.size()) return false;
  if (size_t(Index) != attributes_.size() - 1)
    attributes_[size_t(Index)] = std::move(attributes_.back());
  attributes_.pop_back();
  return true;
}

// ---------------------------------------------------------------------------
// Values

void TXMLObject::SetValue(std::string_view Value, TXMLEncodeType EncodeType) {
  ReleaseValue();
  // CDATA is stored raw, since a CDATA section holds no references; data_type_ therefore has to be
  // set before this call.
  if (EncodeType == xetNone || data_type_ == xdtCDATA)
    value_.assign(Value);
  else
    value_ = XMLEncode(Value, false, false);
}

// A stream value is read whole from its start, which can move the stream's position although the
// method is const. The charset conversion comes before decoding, so that references are looked for
// in UTF-8 text.
std::string TXMLObject::GetValue(TXMLEncodeType EncodeType) const {
  std::string text;
  if (value_stream_) {
    text = TStreamTools::StreamToString(value_stream_.get(), 0, 0);
    if (!stream_charset_.empty()) text = ConvertCharset(stream_charset_, "utf-8//ignore", text);
  } else {
    text = value_;
  }
  if (EncodeType == xetNone || data_type_ == xdtCDATA) return text;
  return XMLDecode(text);
}

int32_t TXMLObject::GetValueAsInteger() const {
  return core::StrToIntVal(GetValue(xetXML));
}

bool TXMLObject::GetValueAsBoolean() const {
  return XMLStrToBool(GetValue(xetXML));
}

double TXMLObject::GetValueAsFloat() const {
  return core::StrToFloatAny(GetValue(xetXML));
}

void TXMLObject::SetValueAsInteger(int32_t Value) {
  SetValue(std::to_string(Value), xetXML);
}

void TXMLObject::SetValueAsBoolean(bool Value) {
  SetValue(XMLBoolToStr(Value), xetXML);
}

void TXMLObject::SetValueAsFloat(double Value) {
  SetValue(core::FloatToStr(Value), xetXML);
}

void TXMLObject::SetValueStream(core::TStream* Stream) {
  ReleaseValue();
  value_.clear();
  if (Stream == nullptr) return;
  // The deleter is fixed here, so changing owns_value_stream_ later has no effect on this stream.
  // A borrowed Stream has to outlive its use by the node.
  if (owns_value_stream_)
    value_stream_.reset(Stream, [](core::TStream* s) { s->Dispose(); });
  else
    value_stream_.reset(Stream, [](core::TStream*) {});
}

// ---------------------------------------------------------------------------
// Loading and saving

void TXMLObject::LoadFromString(std::string_view Text, bool KeepDeclarations) {
  ReleaseValue();
  value_.clear();
  value_stream_.reset(TStreamTools::StringToStream(Text).release(),
                      [](core::TStream* s) { s->Dispose(); });
  stream_is_source_ = true;
  Parse(value_stream_.get(), KeepDeclarations, {}, false);
}

// The new source is ready before the old value is dropped, so an exception or an incomplete read
// up to then leaves the node as it was. A failure in Parse comes later and has already replaced
// the value. Both give false.
bool TXMLObject::LoadFromFile(const std::string& FileName, bool KeepDeclarations, bool UTF8,
                              bool Buffered) {
  (void)UTF8;  // file names are bytes here; UTF-8 ones open as they are
  try {
    std::shared_ptr<core::TStream> source;
    if (Buffered) {
      auto* file = new core::TFileStream(FileName, core::fmOpenRead | core::fmShareDenyNone);
      source.reset(new TBufferedStream(file, true), [](core::TStream* s) { s->Dispose(); });
    } else {
      bool incomplete = false;
      const std::string text = sys::LoadFileToString(FileName, false, false, false, &incomplete);
      if (incomplete) return false;
      source.reset(TStreamTools::StringToStream(text).release(),
                   [](core::TStream* s) { s->Dispose(); });
    }
    ReleaseValue();
    value_.clear();
    value_stream_ = std::move(source);
    stream_is_source_ = true;
    Parse(value_stream_.get(), KeepDeclarations, {}, false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TXMLObject::SaveToStream(core::TStream* Stream, bool Indent, bool WithDeclaration,
                              int32_t Level, bool SkipIndent, int32_t LineBreak) const {
  if (Stream == nullptr) return;
  TXMLWriter writer(Stream, LineBreak);
  if (WithDeclaration) {
    writer.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    writer.LineBreak();
  }
  SaveTo(writer, Indent, Level, SkipIndent);
  writer.Flush();
}

// Writes the node and its subtree. An unnamed node has no tags of its own: its text and children
// go out directly. Levels 0 and 1 start at the margin; level 3 gets (3 - 1) * 2 = 4 blanks.
void TXMLObject::SaveTo(TXMLWriter& Writer, bool Indent, int32_t Level, bool SkipIndent) const {
  if (Indent && Level > 0 && !SkipIndent) Writer.Blanks((Level - 1) * 2);
  // A source stream holds the document that was parsed, not a value; writing it would put the
  // whole input out again.
  const bool has_stream = value_stream_ != nullptr && !stream_is_source_;
  const auto write_stream = [&]() {
    ForEachValuePiece(value_stream_.get(), stream_charset_, false,
                      [&](std::string_view piece) { Writer.PutText(piece); });
  };
  if (name_.empty()) {
    Writer.PutText(value_);
    if (has_stream) write_stream();
    for (const TXMLObject* child : children_) child->SaveTo(Writer, Indent, Level + 1, false);
    return;
  }
  Writer.Put('<');
  if (object_type_ == xtEndTag)
    Writer.Put('/');
  else if (object_type_ == xtXMLDeclaration)
    Writer.Put('?');
  Writer.Put(name_);
  for (const TXMLAttribute& a : attributes_) {
    Writer.Put(' ');
    Writer.Put(a.Name);
    Writer.Put("=\"");
    Writer.PutAttributeValue(a.Value);
    Writer.Put('"');
  }
  const bool has_value = has_stream || !value_.empty();
  // Without content there is no separate end tag, and the kind of node decides how the tag closes.
  if (children_.empty() && !has_value) {
    if (object_type_ == xtNone)
      Writer.Put("/>");
    else if (object_type_ == xtXMLDeclaration)
      Writer.Put("?>");
    else
      Writer.Put('>');
    if (Indent) Writer.LineBreak();
    return;
  }
  Writer.Put('>');
  if (has_value) {
    if (data_type_ == xdtCDATA) {
      Writer.StartCDATA();
      if (has_stream)
        ForEachValuePiece(value_stream_.get(), stream_charset_, false,
                          [&](std::string_view piece) { Writer.PutCDATA(piece); });
      else
        Writer.PutCDATA(value_);
      Writer.Put("]]>");
    } else {
      if (has_stream)
        write_stream();
      else
        Writer.PutText(value_);
    }
  }
  // When text comes before the children, no line break follows it and the children get no leading
  // blanks, since in XML these would count as part of the text.
  bool skip_children_indent = false;
  if (Indent && !children_.empty()) {
    if (has_value)
      skip_children_indent = true;
    else
      Writer.LineBreak();
  }
  for (const TXMLObject* child : children_)
    child->SaveTo(Writer, Indent, Level + 1, skip_children_indent);
  if (Indent && !children_.empty() && Level > 0) Writer.Blanks((Level - 1) * 2);
  Writer.Put("</");
  Writer.Put(name_);
  Writer.Put('>');
  if (Indent) Writer.LineBreak();
}

std::string TXMLObject::SaveToString(bool Indent, bool WithDeclaration, int32_t Level) const {
  TSmartMemoryStream stream;
  SaveToStream(&stream, Indent, WithDeclaration, Level, false, 1);
  return TStreamTools::MemoryStreamToString(&stream);
}

bool TXMLObject::SaveToFile(const std::string& FileName, bool Indent, bool WithDeclaration,
                            bool UTF8, int32_t LineBreak) const {
  (void)UTF8;
  try {
    // An old file is emptied before anything is written, so a false result can leave it short.
    core::TFileStream file(FileName, core::fmCreate);
    SaveToStream(&file, Indent, WithDeclaration, 0, false, LineBreak);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A node fails by its own name or attributes, where an empty attribute value counts as invalid,
// and only its parent can remove it. For the node the call starts at, such a failure gives false
// even with RemoveInvalid. An unnamed node answers only for its children.
bool TXMLObject::ValidateNames(bool RemoveInvalid) {
  if (!name_.empty()) {
    if (object_type_ != xtXMLDeclaration && !IsValidXMLName(name_)) return false;
    for (const TXMLAttribute& a : attributes_)
      if (a.Value.empty() || !IsValidXMLName(a.Name)) return false;
  }
  for (size_t i = 0; i < children_.size();) {
    if (children_[i]->ValidateNames(RemoveInvalid)) {
      ++i;
      continue;
    }
    if (!RemoveInvalid) return false;
    children_[i]->Dispose();
    // i stays put, as the next child has moved into this place.
    children_.erase(children_.begin() + std::ptrdiff_t(i));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Routines over nodes

std::string XMLChildValue(const TXMLObject* Node, std::string_view Name, TXMLEncodeType EncodeType,
                          std::string_view Default, bool DefaultIfEmpty, bool* Found) {
  const TXMLObject* child = Node != nullptr ? Node->FindChild(Name) : nullptr;
  // Found tells a missing child from an empty one, which DefaultIfEmpty answers with the same
  // text.
  if (Found != nullptr) *Found = child != nullptr;
  if (child == nullptr) return std::string(Default);
  std::string value = child->GetValue(EncodeType);
  if (DefaultIfEmpty && value.empty()) return std::string(Default);
  return value;
}

std::unique_ptr<core::TAnsiStringList> GetChildValues(const TXMLObject* Node, std::string_view Name,
                                                      TXMLEncodeType EncodeType) {
  auto list = std::make_unique<core::TAnsiStringList>();
  if (Node == nullptr) return list;
  for (const TXMLObject* child : Node->FindChildren(Name)) list->Add(child->GetValue(EncodeType));
  return list;
}

// Unlike SetChild, it keeps a found child's name and data type, so a CDATA child stores the new
// value raw.
TXMLObject* SetChildValue(TXMLObject* Node, std::string_view Name, std::string_view Value,
                          TXMLEncodeType EncodeType) {
  if (Node == nullptr) return nullptr;
  TXMLObject* child = Node->FindChild(Name);
  if (child == nullptr) child = Node->AddChild(Name);
  child->SetValue(Value, EncodeType);
  return child;
}

TXMLObject* AddChildIfValue(TXMLObject* Node, std::string_view Name, std::string_view Value,
                            TXMLEncodeType EncodeType) {
  // An empty Value adds no element at all, so callers have to expect a null result.
  if (Node == nullptr || Value.empty()) return nullptr;
  return Node->AddChild(Name, Value, EncodeType, xdtPCDATA);
}

}  // namespace streams
