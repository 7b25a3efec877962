// The parser of the XML object model. One scanner serves both reading
// modes: range mode remembers where each text lies in a source that can
// seek and reads it back (or keeps a window onto it for large texts); stream
// mode copies texts as they pass, spilling large ones into a virtual file
// stream. Both give the same tree.

#include <cstring>
#include <typeinfo>

#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "streams/XMLObject.h"
#include "streams/XMLPrivate.h"
#include "streams/iconvunit.h"

namespace streams {

namespace {

constexpr size_t kBlockSize = 16384;  // reads of a stream that is not in memory

bool IsBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '.' || c == '_';
}

// One run of text between markup: ordinary text (escaped form) or the
// content of one CDATA section. Start is a source position (range mode) or
// an offset in the copied text (stream mode).
struct TPiece {
  int64_t Start = 0;
  int64_t Length = 0;
  bool CDATA = false;
  int64_t FirstNonBlank = -1;  // offset of the first byte that is no blank
  bool Blank() const { return FirstNonBlank < 0 || FirstNonBlank >= Length; }
};

// The texts stream mode copies: in memory up to 65535 bytes, then moved into
// a virtual file stream except for the last three bytes, which stay in
// memory so that a CDATA section's "]]" can still be cut.
class TCopiedText {
 public:
  int64_t Size() const { return spilled_ + int64_t(memory_.size()); }
  bool Spilled() const { return spill_ != nullptr; }

  void Append(const char* Data, size_t Count) {
    memory_.append(Data, Count);
    if (memory_.size() >= size_t(XMLLargeValueSize)) {
      if (!spill_)
        spill_ = std::make_unique<TVirtualFileStream>(TVirtualFileStream::DefaultThreshold);
      const size_t move = memory_.size() - 3;
      spill_->WriteBuffer(memory_.data(), int64_t(move));
      memory_.erase(0, move);
      spilled_ += int64_t(move);
    }
  }
  // Cuts the last Count (at most 2) bytes.
  void Cut(size_t Count) { memory_.resize(memory_.size() - std::min(Count, memory_.size())); }

  // Length bytes from Start.
  std::string Slice(int64_t Start, int64_t Length) {
    std::string out;
    out.reserve(size_t(Length));
    if (Start < spilled_) {
      const int64_t from_file = std::min(Length, spilled_ - Start);
      out.resize(size_t(from_file));
      spill_->Seek(Start, core::soBeginning);
      spill_->ReadBuffer(out.data(), from_file);
      spill_->Seek(0, core::soEnd);
      Start += from_file;
      Length -= from_file;
    }
    if (Length > 0) out.append(memory_, size_t(Start - spilled_), size_t(Length));
    return out;
  }
  // The whole text as a stream (the spill, completed), taken from this.
  std::unique_ptr<core::TStream> Take() {
    if (!spill_)
      spill_ = std::make_unique<TVirtualFileStream>(TVirtualFileStream::DefaultThreshold);
    if (!memory_.empty()) spill_->WriteBuffer(memory_.data(), int64_t(memory_.size()));
    spill_->Seek(0, core::soBeginning);
    std::unique_ptr<core::TStream> stream = std::move(spill_);
    Reset();
    return stream;
  }
  void Reset() {
    memory_.clear();
    spill_.reset();
    spilled_ = 0;
  }

 private:
  std::string memory_;
  std::unique_ptr<TVirtualFileStream> spill_;
  int64_t spilled_ = 0;
};

void DisposeStream(core::TStream* S) {
  S->Dispose();
}

}  // namespace

// A value made from the pieces of one text: a string or a stream.
struct TXMLTextValue {
  std::string Text;
  std::shared_ptr<core::TStream> Stream;
  std::string StreamCharset;
  bool CDATA = false;
};

class TXMLParser {
 public:
  TXMLParser(core::TStream* Stream, std::shared_ptr<core::TStream> Shared, bool StreamMode)
      : stream_(Stream), shared_(std::move(Shared)), copy_(StreamMode) {
    start_pos_ = Stream->Seek(0, core::soCurrent);
    if (!StreamMode && typeid(*Stream) == typeid(core::TMemoryStream) && start_pos_ >= 0) {
      auto* memory = static_cast<core::TMemoryStream*>(Stream);
      memory_ = true;
      block_start_ = memory->Memory();
      block_pos_ = 0;
      p_ = block_start_ + start_pos_;
      end_ = block_start_ + memory->GetSize();
    } else {
      if (start_pos_ < 0) start_pos_ = 0;
      block_pos_ = start_pos_;
    }
  }

  void Run(TXMLObject* Root, bool KeepDeclarations, std::string Charset);

 private:
  // --- input
  bool Fill();
  int64_t Pos(const char* P) const { return block_pos_ + (P - block_start_); }
  // --- scanning
  bool NextTag(std::string& Tag);
  void AddText(const char* Data, size_t Count, bool CDATA);
  void ClosePiece() { piece_open_ = false; }
  void ScanCDATA();
  void SkipComment();
  void ScanBangTag(std::string& Tag);
  bool ScanTag(std::string& Tag);
  // --- values
  std::string Slice(const TPiece& P);
  bool MakeValue(TXMLTextValue& Value, const std::string& Charset);
  void Store(TXMLObject* Node, const std::string& Charset);
  void FinishSource();

  core::TStream* stream_;
  std::shared_ptr<core::TStream> shared_;
  bool copy_;
  bool memory_ = false;
  int64_t start_pos_ = 0;
  std::vector<char> buffer_;
  const char* block_start_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  int64_t block_pos_ = 0;  // source position of block_start_
  bool eof_ = false;

  std::vector<TPiece> pieces_;
  bool piece_open_ = false;
  char tail_[2] = {0, 0};  // the last two bytes of the open CDATA piece
  TCopiedText copied_;
};

bool TXMLParser::Fill() {
  if (p_ < end_) return true;
  if (memory_ || eof_) return false;
  if (buffer_.empty()) buffer_.resize(kBlockSize);
  block_pos_ += end_ - block_start_;
  bool at_end = false;
  const int64_t got =
      TStreamTools::ReadBuffer(stream_, buffer_.data(), int64_t(buffer_.size()), at_end);
  block_start_ = buffer_.data();
  p_ = block_start_;
  end_ = block_start_ + got;
  if (got == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

void TXMLParser::AddText(const char* Data, size_t Count, bool CDATA) {
  if (Count == 0) {
    if (!piece_open_ && CDATA) {
      // An empty CDATA section still makes a piece.
    } else {
      return;
    }
  }
  if (!piece_open_ || pieces_.empty() || pieces_.back().CDATA != CDATA) {
    TPiece piece;
    piece.Start = copy_ ? copied_.Size() : Pos(Data);
    piece.CDATA = CDATA;
    pieces_.push_back(piece);
    piece_open_ = true;
  }
  TPiece& piece = pieces_.back();
  if (piece.FirstNonBlank < 0) {
    for (size_t i = 0; i < Count; ++i)
      if (!IsBlankByte(Data[i])) {
        piece.FirstNonBlank = piece.Length + int64_t(i);
        break;
      }
  }
  piece.Length += int64_t(Count);
  if (copy_) copied_.Append(Data, Count);
  if (CDATA) {
    if (Count >= 2) {
      tail_[0] = Data[Count - 2];
      tail_[1] = Data[Count - 1];
    } else if (Count == 1) {
      tail_[0] = tail_[1];
      tail_[1] = Data[0];
    }
  }
}

// After "<![CDATA[": the content up to "]]>" becomes one CDATA piece.
void TXMLParser::ScanCDATA() {
  ClosePiece();
  tail_[0] = tail_[1] = 0;
  AddText(p_, 0, true);
  while (Fill()) {
    const char* gt = static_cast<const char*>(std::memchr(p_, '>', size_t(end_ - p_)));
    if (gt == nullptr) {
      AddText(p_, size_t(end_ - p_), true);
      p_ = end_;
      continue;
    }
    AddText(p_, size_t(gt - p_), true);
    p_ = gt + 1;
    TPiece& piece = pieces_.back();
    if (piece.Length >= 2 && tail_[0] == ']' && tail_[1] == ']') {
      piece.Length -= 2;
      if (copy_) copied_.Cut(2);
      ClosePiece();
      return;
    }
    AddText(gt, 1, true);
  }
  ClosePiece();  // a section still open at the end keeps what it holds
}

// After "<!--": skipped up to the first "-->" whose hyphens follow the opener.
void TXMLParser::SkipComment() {
  int hyphens = 0;
  while (Fill()) {
    const char c = *p_++;
    if (c == '>' && hyphens >= 2) return;
    hyphens = c == '-' ? hyphens + 1 : 0;
  }
}

// A tag beginning "<!" other than a comment or CDATA section: up to the next
// '>' (quotes are not tracked).
void TXMLParser::ScanBangTag(std::string& Tag) {
  while (Fill()) {
    const char* gt = static_cast<const char*>(std::memchr(p_, '>', size_t(end_ - p_)));
    if (gt == nullptr) {
      Tag.append(p_, size_t(end_ - p_));
      p_ = end_;
      continue;
    }
    Tag.append(p_, size_t(gt - p_ + 1));
    p_ = gt + 1;
    return;
  }
  Tag.clear();  // unterminated at the end of the data
}

// A start or end tag, declaration or processing instruction after its '<':
// quotes after the tag name open values that only the same quote closes.
bool TXMLParser::ScanTag(std::string& Tag) {
  bool name_done = false;
  char quote = 0;
  while (Fill()) {
    const char* run = p_;
    while (p_ < end_) {
      const char c = *p_++;
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (!name_done) {
        const size_t index = Tag.size() + size_t(p_ - run) - 1;
        if (IsNameByte(c) || (index == 1 && (c == '/' || c == '?')) || uint8_t(c) >= 128) continue;
        name_done = true;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        Tag.append(run, size_t(p_ - run));
        return true;
      }
    }
    Tag.append(run, size_t(p_ - run));
  }
  Tag.clear();
  return false;
}

// The text up to the next tag goes to pieces_; Tag := the tag ("" at the end
// of the data). Comments come back as "<!---->".
bool TXMLParser::NextTag(std::string& Tag) {
  Tag.clear();
  while (Fill()) {
    const char* lt = static_cast<const char*>(std::memchr(p_, '<', size_t(end_ - p_)));
    if (lt == nullptr) {
      AddText(p_, size_t(end_ - p_), false);
      p_ = end_;
      continue;
    }
    AddText(p_, size_t(lt - p_), false);
    ClosePiece();
    p_ = lt + 1;
    Tag.assign("<");
    // "<!": a comment, a CDATA section or another declaration.
    static constexpr std::string_view kCDATA = "<![CDATA[";
    static constexpr std::string_view kComment = "<!--";
    bool cdata_prefix = true, comment_prefix = true;  // Tag begins either
    while (Tag.size() < kCDATA.size() && Fill()) {
      const char c = *p_;
      cdata_prefix = cdata_prefix && kCDATA[Tag.size()] == c;
      comment_prefix = comment_prefix && Tag.size() < kComment.size() && kComment[Tag.size()] == c;
      if (!cdata_prefix && !comment_prefix) break;
      Tag.push_back(c);
      ++p_;
      if (Tag == kComment) break;
    }
    if (Tag == "<![CDATA[") {
      ScanCDATA();
      Tag.clear();
      continue;
    }
    if (Tag == "<!--") {
      SkipComment();
      Tag.assign("<!---->");
      return true;
    }
    if (Tag.size() >= 2) {
      ScanBangTag(Tag);
      return !Tag.empty();
    }
    return ScanTag(Tag);
  }
  Tag.clear();
  return false;
}

std::string TXMLParser::Slice(const TPiece& P) {
  if (copy_) return copied_.Slice(P.Start, P.Length);
  if (memory_) return std::string(block_start_ + P.Start, size_t(P.Length));
  const int64_t buffered_end = block_pos_ + (end_ - block_start_);
  if (P.Start >= block_pos_ && P.Start + P.Length <= buffered_end)
    return std::string(block_start_ + (P.Start - block_pos_), size_t(P.Length));
  std::string out(size_t(P.Length), '\0');
  stream_->Seek(P.Start, core::soBeginning);
  stream_->ReadBuffer(out.data(), P.Length);
  stream_->Seek(buffered_end, core::soBeginning);
  return out;
}

// The value of the text scanned since the last tag; false when it is empty
// or blank. Blank pieces at its ends are dropped; CDATA content that meets
// ordinary text is stored encoded.
bool TXMLParser::MakeValue(TXMLTextValue& Value, const std::string& Charset) {
  size_t first = 0, last = pieces_.size();
  while (first < last && pieces_[first].Blank()) ++first;
  while (last > first && pieces_[last - 1].Blank()) --last;
  if (first == last) return false;
  bool has_cdata = false, has_plain = false;
  int64_t total = 0;
  for (size_t i = first; i < last; ++i) {
    (pieces_[i].CDATA ? has_cdata : has_plain) = true;
    total += pieces_[i].Length;
  }
  const bool mixed = has_cdata && has_plain;
  Value.CDATA = has_cdata && !mixed;
  if (total < XMLLargeValueSize) {
    for (size_t i = first; i < last; ++i) {
      std::string bytes = Slice(pieces_[i]);
      if (!Charset.empty()) bytes = ConvertCharset(Charset, "utf-8//ignore", bytes);
      if (mixed && pieces_[i].CDATA)
        Value.Text += XMLEncode(bytes);
      else
        Value.Text += bytes;
    }
    return true;
  }
  const TPiece& only = pieces_[first];
  if (last - first == 1 && !copy_) {
    core::TStream* window =
        new TStreamInStream(stream_, only.Start, only.Start + only.Length - 1, false);
    std::shared_ptr<core::TStream> source = shared_;
    Value.Stream.reset(window, [source](core::TStream* s) { s->Dispose(); });
    Value.StreamCharset = Charset;
    return true;
  }
  if (last - first == 1 && only.Start == 0 && only.Length == copied_.Size()) {
    Value.Stream.reset(copied_.Take().release(), DisposeStream);
    Value.StreamCharset = Charset;
    return true;
  }
  // Several pieces of a large text: joined into a stream of their own.
  auto joined = std::make_unique<TVirtualFileStream>(TVirtualFileStream::DefaultThreshold);
  std::unique_ptr<TXMLPieceConverter> converter;
  for (size_t i = first; i < last; ++i) {
    if (!Charset.empty()) converter = std::make_unique<TXMLPieceConverter>(Charset);
    const TPiece& piece = pieces_[i];
    for (int64_t done = 0; done < piece.Length;) {
      TPiece part = piece;
      part.Start += done;
      part.Length = std::min<int64_t>(piece.Length - done, XMLLargeValueSize);
      done += part.Length;
      std::string bytes = Slice(part);
      if (converter) bytes = converter->Convert(bytes, done == piece.Length);
      if (mixed && piece.CDATA) bytes = XMLEncode(bytes);
      joined->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
  }
  joined->Seek(0, core::soBeginning);
  Value.Stream.reset(joined.release(), DisposeStream);
  return true;
}

void TXMLParser::Store(TXMLObject* Node, const std::string& Charset) {
  TXMLTextValue value;
  const bool any = MakeValue(value, Charset);
  pieces_.clear();
  piece_open_ = false;
  if (copy_) copied_.Reset();
  if (!any) return;
  const auto encode_cdata = [](TXMLTextValue& v) {
    if (!v.CDATA) return;
    if (v.Stream) {
      auto encoded = std::make_unique<TVirtualFileStream>(TVirtualFileStream::DefaultThreshold);
      ForEachValuePiece(v.Stream.get(), v.StreamCharset, true, [&](std::string_view piece) {
        encoded->WriteBuffer(piece.data(), int64_t(piece.size()));
      });
      encoded->Seek(0, core::soBeginning);
      v.Stream.reset(encoded.release(), DisposeStream);
      v.StreamCharset.clear();
    } else {
      v.Text = XMLEncode(v.Text);
    }
    v.CDATA = false;
  };
  if (!Node->children_.empty() || Node->value_stream_) {
    // A text after a child: a nameless child (which writes its value as it
    // stands, so CDATA content is kept encoded).
    encode_cdata(value);
    TXMLObject* child = Node->AddChild({}, {}, xetNone, xdtPCDATA);
    child->value_ = std::move(value.Text);
    child->value_stream_ = std::move(value.Stream);
    child->stream_charset_ = std::move(value.StreamCharset);
    return;
  }
  if (Node->value_.empty()) {
    Node->value_ = std::move(value.Text);
    Node->value_stream_ = std::move(value.Stream);
    Node->stream_charset_ = std::move(value.StreamCharset);
    Node->data_type_ = value.CDATA ? xdtCDATA : xdtPCDATA;
    return;
  }
  // A further text of the same element (after a comment): joined.
  const bool node_cdata = Node->data_type_ == xdtCDATA;
  if (node_cdata != value.CDATA) {
    if (node_cdata) Node->value_ = XMLEncode(Node->value_);
    encode_cdata(value);
    Node->data_type_ = xdtPCDATA;
  }
  if (!value.Stream) {
    Node->value_ += value.Text;
    return;
  }
  auto joined = std::make_unique<TVirtualFileStream>(TVirtualFileStream::DefaultThreshold);
  joined->WriteBuffer(Node->value_.data(), int64_t(Node->value_.size()));
  ForEachValuePiece(value.Stream.get(), value.StreamCharset, false, [&](std::string_view piece) {
    joined->WriteBuffer(piece.data(), int64_t(piece.size()));
  });
  joined->Seek(0, core::soBeginning);
  Node->value_.clear();
  Node->value_stream_.reset(joined.release(), DisposeStream);
}

void TXMLParser::FinishSource() {
  // The source stands behind the last byte the parse used.
  if (memory_) {
    stream_->Seek(int64_t(p_ - block_start_), core::soBeginning);
  } else if (!copy_ || stream_->Seek(0, core::soCurrent) >= 0) {
    const int64_t used = block_pos_ + (p_ - block_start_);
    if (stream_->Seek(0, core::soCurrent) != used) stream_->Seek(used, core::soBeginning);
  }
}

void TXMLParser::Run(TXMLObject* Root, bool KeepDeclarations, std::string Charset) {
  std::vector<TXMLObject*> open{Root};
  std::string tag;
  TXMLAttributes attrs;
  for (;;) {
    NextTag(tag);
    Store(open.back(), Charset);
    if (tag.empty()) break;
    if (tag.size() > 2 && tag[1] == '/') {
      if (open.size() == 1) break;
      open.pop_back();
      continue;
    }
    bool empty_element = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    std::string_view name(tag);
    name = name.substr(1, name.size() >= 2 ? name.size() - 2 : 0);
    if (name.empty()) continue;
    bool declaration = false;
    if (name.size() >= 2 && name.front() == '?' && name.back() == '?') {
      name = name.substr(1, name.size() - 2);
      declaration = true;
      empty_element = true;
    }
    if (name.size() > 3 && name.substr(0, 3) == "!--") continue;
    size_t cut = 0;
    while (cut < name.size() && IsNameByte(name[cut])) ++cut;
    name = name.substr(0, cut);
    if (name.empty()) continue;
    if (!empty_element && int32_t(open.size()) > XMLMaxOpenElements) break;
    std::unique_ptr<TXMLObject> child(core::New<TXMLObject>());
    child->SetName(name);
    if (declaration) child->object_type_ = xtXMLDeclaration;
    if (!Charset.empty()) tag = ConvertCharset(Charset, "utf-8//ignore", tag);
    ParseTagAttributes(tag, attrs, xetNone);
    for (TXMLAttribute& a : attrs) child->SetAttribute(a.Name, a.Value, xetNone, false);
    if (declaration) {
      const std::string encoding = child->GetAttribute("encoding", xetXML);
      if (!encoding.empty()) {
        Charset = encoding;
        for (char& c : Charset)
          if (c >= 'A' && c <= 'Z') c = char(c + 32);
      }
      if (!KeepDeclarations) continue;
    }
    TXMLObject* added = child.release();
    open.back()->children_.push_back(added);
    if (!empty_element) open.push_back(added);
  }
  FinishSource();
}

void TXMLObject::Parse(core::TStream* Stream, bool KeepDeclarations, std::string_view Charset,
                       bool StreamMode) {
  if (Stream == nullptr) return;
  // Windows onto the source share its ownership when it is this node's own
  // stream; a stream the caller keeps must outlive them.
  std::shared_ptr<core::TStream> shared;
  if (value_stream_ && value_stream_.get() == Stream)
    shared = value_stream_;
  else
    shared.reset(Stream, [](core::TStream*) {});
  TXMLParser parser(Stream, std::move(shared), StreamMode);
  parser.Run(this, KeepDeclarations, std::string(Charset));
}

}  // namespace streams
