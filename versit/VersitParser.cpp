#include "versit/VersitParser.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "core/Base64.h"
#include "core/StringEdits.h"
#include "core/StringTokens.h"
#include "crypto/MD5Digests.h"
#include "mail/MimeEncodings.h"
#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "streams/iconvunit.h"
#include "system/SystemPaths.h"
#include "versit/VersitEscaping.h"

namespace versit {

namespace {

constexpr int64_t kThreshold = streams::TStreamTools::VirtualFileThreshold;

// ASCII case ignored.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::StartsStrEx(a, b, true);
}

// The bytes a parameter name may hold: none of those that end or quote one.
bool IsParameterNameByte(char c) {
  return c != '"' && c != ';' && c != ':';
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// TVersitParser::ItemKey without a copy: a view into Name.
std::string_view KeyOf(std::string_view Name) {
  const size_t dot = Name.find('.');
  if (dot == std::string_view::npos) return Name;
  std::string_view rest = Name.substr(dot + 1);
  const size_t next = rest.find('.');
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  return TrimView(rest);
}

// Whether KeyOf(ItemName) is Key, mostly without looking for a group.
bool HasKey(std::string_view ItemName, std::string_view Key) {
  if (ItemName.size() < Key.size()) return false;
  if (ItemName.size() == Key.size())
    return ItemName == Key && ItemName.find('.') == std::string_view::npos;
  // A longer name holds the key only after a group prefix, whose '.' comes
  // before the key's bytes.
  const size_t room = ItemName.size() - Key.size();
  size_t dot = 0;
  while (dot < room && ItemName[dot] != '.') ++dot;
  if (dot == room) return false;
  return KeyOf(ItemName) == Key;
}

// The longest value that FoldVersitValue leaves in one piece.
constexpr size_t kFoldWidth = 160;

// Up to this many items a lookup scans the list instead of building the
// name index (a typed object's block holds a few dozen at most).
constexpr int32_t kLinearLookupItems = 48;

// The item as a multi-item, or nullptr; the plain item class answers
// without the (slow) cross cast.
TVersitMultiItem* AsMultiItem(TVersitItem* Item) {
  if (typeid(*Item) == typeid(TVersitItem)) return nullptr;
  return dynamic_cast<TVersitMultiItem*>(Item);
}

// One physical line: the reader hands a line longer than its limit over in
// pieces, which are joined here.
void ReadPhysicalLine(streams::TStreamReader& Reader, std::string& Line) {
  Reader.ReadLine(Line);
  while (Line.size() % size_t(streams::TStreamReader::MaxLineLength) == 0 && !Line.empty() &&
         size_t(Reader.LastLineLength()) == size_t(streams::TStreamReader::MaxLineLength) &&
         !Reader.Eof()) {
    std::string more;
    Reader.ReadLine(more);
    if (more.empty() && Reader.LastLineLength() == 0) break;
    const bool cut_again = size_t(Reader.LastLineLength()) == more.size() &&
                           more.size() == size_t(streams::TStreamReader::MaxLineLength);
    // A piece that ended with a line end: its line end is gone from `more`.
    Line += more;
    if (!cut_again) break;
  }
}

// The raw text of one item: in memory while small, in a TVirtualFileStream
// (which moves it to a private temporary file) once it reaches the
// threshold. The first bytes stay in memory for the parameter scan.
class TRawItemText {
 public:
  void Append(std::string_view S) {
    if (file_) {
      file_->WriteBuffer(S.data(), int64_t(S.size()));
      size_ += int64_t(S.size());
      return;
    }
    mem_.append(S);
    size_ = int64_t(mem_.size());
    if (size_ >= kThreshold) {
      file_ = std::make_unique<streams::TVirtualFileStream>(kThreshold);
      file_->WriteBuffer(mem_.data(), int64_t(mem_.size()));
      mem_.resize(size_t(kThreshold));
      mem_.shrink_to_fit();
    }
  }
  // The bytes the parameter scan sees (all of them while in memory).
  std::string_view Head() const { return mem_; }
  int64_t Size() const { return size_; }
  // The bytes from Start to the end; the text in memory is given away.
  std::string TakeFrom(int64_t Start) {
    if (!file_) {
      if (Start >= size_) return std::string();
      mem_.erase(0, size_t(Start));
      size_ = int64_t(mem_.size());
      return std::move(mem_);
    }
    return streams::TStreamTools::StreamToString(file_.get(), 0, Start);
  }
  // Base64 from Start to the end decoded into Dest.
  void DecodeBase64From(int64_t Start, core::TStream& Dest) {
    if (!file_) {
      const std::string decoded =
          core::DecodeBase64(std::string_view(mem_).substr(size_t(std::min(Start, size_))));
      Dest.WriteBuffer(decoded.data(), int64_t(decoded.size()));
      return;
    }
    file_->SetPosition(Start);
    core::DecodeBase64Stream(*file_, Dest, false);
  }

 private:
  std::string mem_;
  std::unique_ptr<streams::TVirtualFileStream> file_;
  int64_t size_ = 0;
};

// Holds back the last bytes written through it, so that a final line break
// of Base64 lines can be dropped: "\r\n" and two blanks end the last line
// only when more follows.
class TBase64LineSink : public core::TStream {
 public:
  explicit TBase64LineSink(core::TStream& Out) : out_(Out) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, core::TSeekOrigin) override { return -1; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    held_.append(static_cast<const char*>(Buffer), size_t(Count));
    if (held_.size() > kKeep) {
      const size_t n = held_.size() - kKeep;
      out_.WriteBuffer(held_.data(), int64_t(n));
      held_.erase(0, n);
    }
    return Count;
  }
  // Writes what is held back, without a final line break.
  void Finish() {
    if (held_.size() >= kKeep && held_.compare(held_.size() - kKeep, kKeep, kBreak) == 0)
      held_.resize(held_.size() - kKeep);
    out_.WriteString(held_);
    held_.clear();
  }

 private:
  static constexpr std::string_view kBreak = "\r\n  ";
  static constexpr size_t kKeep = 4;
  core::TStream& out_;
  std::string held_;
};

// Text converted from Charset to UTF-8. A charset the converter cannot open
// leaves Text as it is and clears Known.
std::string ToUTF8(std::string_view Charset, std::string_view Text, bool& Known) {
  try {
    return streams::ConvertCharsetRaw(Charset, "utf-8", Text);
  } catch (const streams::EIconvError&) {
    Known = false;
    return std::string(Text);
  }
}

void WriteText(core::TStream& Stream, std::string_view S) {
  Stream.WriteBuffer(S.data(), int64_t(S.size()));
}

}  // namespace

TVersitSaveMode SaveModeOf(bool Rebuild, bool Raw) {
  if (Raw) return vsmRaw;
  return Rebuild ? vsmRebuild : vsmMerge;
}

// ---------------------------------------------------------------------------
// Life cycle

TVersitParser::TVersitParser() : Content(core::MakeRef<TVersitContent>()) {}

TVersitParser::~TVersitParser() {
  ReleaseSource();
  for (TVersitItem* item : spare_items_) core::DisposeAndNil(item);
  for (TVersitAttribute* param : spare_params_) core::DisposeAndNil(param);
}

core::Ref<TVersitParser> TVersitParser::CreateFromStream(core::TStream* Stream, bool OwnsStream) {
  auto parser = core::MakeRef<TVersitParser>();
  parser->LoadFromStream(Stream, OwnsStream);
  return parser;
}

core::Ref<TVersitParser> TVersitParser::CreateFromString(std::string_view Text) {
  auto parser = core::MakeRef<TVersitParser>();
  parser->LoadFromString(Text);
  return parser;
}

void TVersitParser::ReleaseSource() {
  if (owns_source_ && source_ != nullptr) core::DisposeAndNil(source_);
  source_ = nullptr;
  owns_source_ = false;
}

void TVersitParser::Clear(bool ItemsOnly) {
  (void)ItemsOnly;
  Content->ObjectType.clear();
  Content->ProdID.clear();
  RecycleItems();
  ClearIndexes();
}

namespace {

// How many emptied items and parameters a parser keeps (a calendar object
// or a card has a few dozen); values longer than kSpareValueBytes give their
// memory back.
constexpr size_t kSpareItems = 64;
constexpr size_t kSpareParameters = 64;
constexpr size_t kSpareValueBytes = 1024;

// The plain parser CreateChild hands out for nested blocks, kept by the
// thread.
thread_local core::Ref<TVersitParser> kept_child;

// Nothing but the list holds Object: no other reference, no weak one, no
// listener.
bool OnlyListHolds(const core::TRetainable& Object) {
  return Object.GetRefCount() == 1 && Object.GetWeakCount() == 1 && !Object.HasListeners();
}

void EmptyText(std::string& Text) {
  if (Text.capacity() > kSpareValueBytes) {
    std::string().swap(Text);
  } else {
    Text.clear();
  }
}

}  // namespace

void TVersitParser::RecycleParameters(TVersitItem& Item) {
  TVersitAttributeList* list = Item.Params.IfMade();
  if (list == nullptr) return;
  TVersitAttributeList& params = *list;
  const int32_t count = params.Count();
  for (int32_t i = 0; i < count; ++i) {
    TVersitAttribute* param = params.GetItem(i);
    if (spare_params_.size() < kSpareParameters && param != nullptr &&
        typeid(*param) == typeid(TVersitAttribute) && OnlyListHolds(*param)) {
      param->Kind = 0;
      param->Name.clear();
      EmptyText(param->ValueKey);
      param->ItemName.clear();
      EmptyText(param->Value);
      spare_params_.push_back(param);
    } else {
      core::DisposeAndNil(param);
    }
  }
  params.Clear();
}

void TVersitParser::RecycleItems() {
  TVersitItemList& items = *Content->Items;
  const int32_t count = items.Count();
  if (count == 0) return;
  // Room for them at once (and about as many parameters), rather than a
  // vector that doubles its way up for every block.
  spare_items_.reserve(std::min(kSpareItems, spare_items_.size() + size_t(count)));
  spare_params_.reserve(std::min(kSpareParameters, spare_params_.size() + size_t(count)));
  for (int32_t i = 0; i < count; ++i) {
    TVersitItem* item = items.GetItem(i);
    // The item as CreateItem makes it: the plain class of this owner, with
    // a parameter list of its own.
    if (spare_items_.size() < kSpareItems && item != nullptr &&
        typeid(*item) == typeid(TVersitItem) && item->Owner == this && OnlyListHolds(*item) &&
        (item->Params.IfMade() == nullptr || OnlyListHolds(*item->Params.IfMade()))) {
      RecycleParameters(*item);
      item->Stream.reset();
      item->Encoding = veNone;
      EmptyText(item->Value);
      EmptyText(item->RawValue);
      item->RawCharset.clear();
      item->IsBlock = false;
      spare_items_.push_back(item);
    } else {
      core::DisposeAndNil(item);
    }
  }
  items.Clear();
}

void TVersitParser::ClearIndexes() {
  if (name_index_valid_) {
    name_index_.clear();
    name_index_valid_ = false;
  }
  if (group_index_valid_) {
    group_index_.clear();
    group_index_valid_ = false;
  }
  if (!value_index_.empty()) value_index_.clear();
}

// ---------------------------------------------------------------------------
// Reading

bool TVersitParser::IsContinuation(std::string_view Line, std::string_view Name, int32_t& Skip) {
  (void)Name;
  Skip = 2;
  return !Line.empty() && (Line[0] == '\t' || Line[0] == ' ');
}

namespace {

// SplitItemLine, into Line's pieces; Rest only with WithRest.
template <class TLine>
void SplitLine(std::string_view Line, bool NoParameters, bool WithRest, TLine& Out) {
  const size_t colon = Line.find(':');
  const size_t semi = NoParameters ? std::string_view::npos : Line.find(';');
  size_t cut;
  if (semi != std::string_view::npos && (colon == std::string_view::npos || semi < colon)) {
    Out.Separator = ';';
    Out.HasParameters = true;
    cut = semi;
  } else {
    Out.Separator = ':';
    cut = colon;
  }
  if (cut == std::string_view::npos) {
    Out.Name = AsciiUpper(TrimView(Line));
    return;
  }
  Out.Name = AsciiUpper(TrimView(Line.substr(0, cut)));
  if (WithRest) Out.Rest = std::string(TrimView(Line.substr(cut + 1)));
}

}  // namespace

TVersitParser::TItemLine TVersitParser::SplitItemLine(std::string_view Line) const {
  TItemLine out;
  SplitLine(Line, NoParameters, true, out);
  return out;
}

void TVersitParser::ParseItemParameters(TVersitItem* Item, std::string_view Raw,
                                        int64_t& ValueStart, std::string& Charset) {
  ValueStart = int64_t(Raw.size());
  bool in_quotes = false;
  size_t start = 0;
  auto take = [&](std::string_view param) {
    if (param.empty()) return;
    const size_t eq = param.find('=');
    // A double quote belongs to no name (it toggles the quoting), and ':' and
    // ';' inside quotes cannot stand in one.
    std::string name;
    const std::string_view head = TrimView(param.substr(0, eq));
    if (std::all_of(head.begin(), head.end(), IsParameterNameByte)) {
      name = AsciiUpper(head);
    } else {
      for (const char c : head)
        if (IsParameterNameByte(c)) name += c;
      name = AsciiUpper(TrimView(name));
    }
    std::string value;
    if (eq != std::string_view::npos) {
      const std::string_view text = param.substr(eq + 1);
      if (text.find('"') == std::string_view::npos) {
        value.assign(text);
      } else {
        value.reserve(text.size());
        for (const char c : text)
          if (c != '"') value += c;
      }
    }
    if (name.empty()) return;
    // The 7-bit form names an encoding bare, as it names types (a name with
    // an empty value is written bare, so it reads the same).
    const bool bare_encoding = value.empty() && (name == "QUOTED-PRINTABLE" || name == "BASE64" ||
                                                 name == "8BIT" || name == "7BIT");
    if (name == "ENCODING" || bare_encoding) {
      const std::string kind = bare_encoding ? name : AsciiUpper(value);
      if (kind == "B" || kind == "BASE64") {
        Item->Encoding = veBase64;
      } else if (kind == "QUOTED-PRINTABLE") {
        Item->Encoding = veQuoted;
      } else {
        Item->Encoding = veNone;
      }
      return;
    }
    if (name == "CHARSET") Charset = value;
    SetParameter(Item, name, value, 0, false, {});
  };
  for (size_t i = 0; i < Raw.size(); ++i) {
    const char c = Raw[i];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && (c == ':' || c == ';')) {
      take(Raw.substr(start, i - start));
      start = i + 1;
      if (c == ':') {
        ValueStart = int64_t(i + 1);
        return;
      }
    }
  }
  // No ':' at all: what follows the last ';' is one more parameter.
  take(Raw.substr(start));
}

void TVersitParser::JoinSoftLineBreaks(streams::TStreamReader& Reader, std::string& Value) {
  std::string line;
  while (!Value.empty() && Value.back() == '=') {
    if (Reader.Eof()) break;
    Reader.ReadLine(line, true);
    if (line.empty()) break;
    Value.pop_back();
    ReadPhysicalLine(Reader, line);
    Value += line;
    if (line.back() != '=') break;
  }
}

std::string TVersitParser::DecodeValue(streams::TStreamReader& Reader, std::string Text,
                                       TVersitEncoding Encoding, std::string_view Charset) {
  std::string out;
  switch (Encoding) {
    case veNone:
      if (Text.find('\\') == std::string::npos) {
        out = std::move(Text);
      } else {
        out = UnescapeValue(Text);
      }
      break;
    case veQuoted:
      JoinSoftLineBreaks(Reader, Text);
      out = mail::DecodeQuotedPrintable(UnescapeValue(Text), false, false);
      break;
    case veBase64:
      return core::DecodeBase64(Text);
    case vePlain:
      out = std::move(Text);
      break;
  }
  if (!Charset.empty()) out = ToUTF8(Charset, out, charset_known_);
  return out;
}

void TVersitParser::DecodeParts(streams::TStreamReader& Reader, TVersitMultiItem* Item,
                                std::string_view Text, std::string_view Charset) {
  if (Text.empty()) return;
  // Soft line breaks belong to the whole value, not to one of its parts.
  std::string whole(Text);
  if (Item->Encoding == veQuoted) JoinSoftLineBreaks(Reader, whole);
  size_t start = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == '\\') {
      ++i;
    } else if (whole[i] == ';') {
      Item->Parts.Add(DecodeValue(Reader, whole.substr(start, i - start),
                                  Item->Encoding == veQuoted ? vePlain : Item->Encoding, {}));
      start = i + 1;
    }
  }
  Item->Parts.Add(DecodeValue(Reader, whole.substr(start),
                              Item->Encoding == veQuoted ? vePlain : Item->Encoding, {}));
  // Quoted parts: unescaped and decoded here (the soft breaks are joined).
  for (int32_t i = 0; i < Item->Parts.Count(); ++i) {
    std::string part = Item->Parts.Strings(i);
    if (Item->Encoding == veQuoted)
      part = mail::DecodeQuotedPrintable(UnescapeValue(part), false, false);
    if (!Charset.empty()) part = ToUTF8(Charset, part, charset_known_);
    Item->Parts.SetStrings(i, std::move(part));
  }
}

TVersitItem* TVersitParser::ParseItem(streams::TStreamReader& Reader, std::string_view Line,
                                      const TItemLine& Split) {
  TVersitItem* item = AddItem(Split.Name, " ", veNone);
  // R4: the line after its first separator, then every continuation line.
  TRawItemText raw;
  const size_t cut = Line.find(Split.Separator);
  if (cut != std::string_view::npos) raw.Append(Line.substr(cut + 1));
  // The peeked line's buffer is kept for the next item of the thread.
  thread_local std::string spare;
  std::string next = std::move(spare);
  int32_t skip = 2;
  while (!Reader.Eof()) {
    Reader.ReadLine(next, true);
    if (next.empty() || !IsContinuation(next, Split.Name, skip)) break;
    ReadPhysicalLine(Reader, next);
    // Skip 0: the whole line, after a line break.
    if (skip <= 0) raw.Append("\r\n");
    const size_t from = size_t(std::max(skip - 1, 0));
    if (from < next.size()) raw.Append(std::string_view(next).substr(from));
  }
  next.clear();
  spare = std::move(next);
  int64_t value_start = 0;
  std::string charset;
  charset_known_ = true;
  if (Split.HasParameters) ParseItemParameters(item, raw.Head(), value_start, charset);
  if (item->Encoding == veBase64) {
    auto stream = std::make_unique<streams::TVirtualFileStream>(kThreshold);
    raw.DecodeBase64From(value_start, *stream);
    stream->SetPosition(0);
    item->SetStream(std::move(stream));
    return item;
  }
  std::string text = raw.TakeFrom(value_start);
  if (KeepsRawText(Split.Name)) {
    if (item->Encoding == veQuoted) JoinSoftLineBreaks(Reader, text);
    item->RawValue = text;
    item->RawCharset = charset;
  }
  if (auto* multi = AsMultiItem(item)) {
    multi->Value.clear();
    DecodeParts(Reader, multi, text, charset);
  } else if (typeid(*item) == typeid(TVersitItem)) {
    // SetValue of the plain item, without a copy.
    item->Stream.reset();
    item->Value = DecodeValue(Reader, std::move(text), item->Encoding, charset);
  } else {
    item->SetValue(DecodeValue(Reader, std::move(text), item->Encoding, charset));
  }
  // The value is UTF-8 now; a CHARSET parameter that says otherwise would
  // make the next reader convert it again.
  if (!charset.empty() && charset_known_ && !EqualsNoCase(charset, "utf-8")) {
    for (int32_t i = 0; i < item->Params.Count(); ++i) {
      TVersitAttribute* param = item->Params.GetItem(i);
      if (param->Name == "CHARSET") param->Value = "UTF-8";
    }
  }
  return item;
}

bool TVersitParser::Parse(streams::TStreamReader& Reader, std::string& Line,
                          bool ContinueFromLine) {
  bool result = false;
  Clear(true);
  // A block holds a dozen items or more: room for 16 at once rather than a
  // list that grows four times on the way.
  if (Content->Items->Capacity() < 16) Content->Items->SetCapacity(16);
  bool first = true;
  bool ended = false;
  int32_t inner_open = 0;
  while (!Reader.Eof()) {
    const int64_t start_pos = Reader.GetPosition();
    if (ContinueFromLine) {
      ContinueFromLine = false;
    } else {
      ReadPhysicalLine(Reader, Line);
    }
    if (Line.empty()) continue;
    // The rest of the line is only needed for a BEGIN line.
    TItemLine split;
    SplitLine(Line, NoParameters, false, split);
    if (split.Name == "END") {
      ended = true;
      EndOfBlock();
      break;
    }
    if (split.Name != "BEGIN") {
      inner_open = 0;
      TVersitItem* item = ParseItem(Reader, Line, split);
      std::string* header = nullptr;
      if (split.Name == "METHOD") {
        header = &Content->Method;
      } else if (split.Name == "VERSION") {
        header = &Content->Version;
      } else if (split.Name == "PRODID") {
        header = &Content->ProdID;
      }
      if (header != nullptr) {
        *header = core::TrimFast(item->GetValue());
        if (header == &Content->Version && !Content->MinVersion.empty()) {
          Content->Format =
              sys::IsVersionAtLeast(*header, Content->MinVersion, false, true) ? vf8bit : vf7bit;
        }
        Content->Items->Remove(item);
        core::DisposeAndNil(item);
        ClearIndexes();
      }
      continue;
    }
    split = SplitItemLine(Line);
    if (first) {
      Content->ObjectType = split.Rest;
      first = false;
      result = true;
      continue;
    }
    // A nested block.
    if (nesting_level_ + 1 >= MaxNestingDepth) {
      inner_open = SkipNestedBlock(Reader, split.Rest, start_pos);
      continue;
    }
    core::Ref<TVersitParser> child = CreateChild(split.Rest);
    child->SetNestingLevel(nesting_level_ + 1);
    child->Content->Format = Content->Format;
    child->Parse(Reader, Line, true);
    inner_open = child->UnclosedBlocks();
    child->Loaded();
    ChildParsed(split.Rest, std::move(child), Reader, start_pos);
  }
  unclosed_blocks_ = ended ? 0 : 1 + inner_open;
  // A block cut off by the end of the input ends there.
  if (!ended && result) EndOfBlock();
  return result;
}

int32_t TVersitParser::SkipNestedBlock(streams::TStreamReader& Reader, std::string_view TypeName,
                                       int64_t StartPos) {
  int32_t depth = 1;
  std::string line;
  while (depth > 0 && !Reader.Eof()) {
    ReadPhysicalLine(Reader, line);
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    const std::string_view name = TrimView(std::string_view(line).substr(0, line.find(':')));
    if (EqualsNoCase(name, "BEGIN")) {
      ++depth;
    } else if (EqualsNoCase(name, "END")) {
      --depth;
    }
  }
  AddBlockItem(TypeName, GetRawText(Reader, StartPos), depth);
  return depth;
}

void TVersitParser::AddBlockItem(std::string_view TypeName, std::string Raw, int32_t Open) {
  if (Open > 0) {
    if (!Raw.empty() && Raw.back() != '\n') Raw += "\r\n";
    for (int32_t i = 0; i < Open; ++i) Raw += "END:" + std::string(TypeName) + "\r\n";
  }
  if (TVersitItem* item = AddItem(TypeName, " ", veNone)) {
    item->SetValue(Raw);
    item->IsBlock = true;
  }
}

void TVersitParser::Loaded() {
  DecodeProperties();
}
void TVersitParser::DecodeProperties() {}
void TVersitParser::EncodeProperties(bool ItemsCleared) {
  (void)ItemsCleared;
}
void TVersitParser::EndOfBlock() {}

std::string TVersitParser::GetRawText(streams::TStreamReader& Reader, int64_t StartPos) {
  core::TStream* source = Reader.Source();
  const int64_t end = Reader.GetPosition();
  if (source == nullptr || end <= StartPos) return "";
  const int64_t saved = source->GetPosition();
  // Where the reader began in its source: logical positions count from there.
  const int64_t origin = saved - end - Reader.BufferedCount();
  std::string text =
      streams::TStreamTools::StreamToString(source, end - StartPos, origin + StartPos);
  source->SetPosition(saved);
  return text;
}

core::Ref<TVersitParser> TVersitParser::CreateChild(std::string_view TypeName) {
  (void)TypeName;
  // Most nested blocks (the VALARM of an event, say) are read only for
  // their raw text and dropped: the thread keeps one such parser and hands
  // it out again whenever nobody else holds it (a block nested inside it
  // gets a new one), emptied as a new parser is.
  core::Ref<TVersitParser>& kept = kept_child;
  if (!kept || !OnlyListHolds(*kept) || typeid(*kept) != typeid(TVersitParser)) {
    kept = core::MakeRef<TVersitParser>();
    return kept;
  }
  TVersitParser& child = *kept;
  child.Clear(false);
  TVersitContent& content = *child.Content;
  content.MinVersion.clear();
  content.Format = vf8bit;
  content.Method.clear();
  content.Version.clear();
  child.NoParameters = false;
  child.ItemFilter.clear();
  child.nesting_level_ = 0;
  child.unclosed_blocks_ = 0;
  child.charset_known_ = true;
  child.ReleaseSource();
  return kept;
}

void TVersitParser::ChildParsed(std::string_view TypeName, core::Ref<TVersitParser> Child,
                                streams::TStreamReader& Reader, int64_t StartPos) {
  const int32_t open = Child->UnclosedBlocks();
  // The thread's kept child gives its items (and their streams) up now, as
  // a child dropped here would.
  if (Child.get() == kept_child.get() && Child->GetRefCount() == 2) Child->Clear(false);
  Child = nullptr;
  AddBlockItem(TypeName, GetRawText(Reader, StartPos), open);
}

bool TVersitParser::KeepsRawText(std::string_view Name) {
  (void)Name;
  return false;
}

core::Ref<TVersitItem> TVersitParser::CreateItem(std::string_view Name) {
  if (!spare_items_.empty()) {
    // An emptied item keeps its last name: one of the same name has room for
    // a value like the one it held.
    size_t pick = spare_items_.size() - 1;
    for (size_t i = spare_items_.size(); i-- > 0;) {
      if (spare_items_[i]->Name == Name) {
        pick = i;
        break;
      }
    }
    auto item = core::Ref<TVersitItem>::Adopt(spare_items_[pick]);
    spare_items_[pick] = spare_items_.back();
    spare_items_.pop_back();
    item->Name.assign(Name);
    return item;
  }
  auto item = core::MakeRef<TVersitItem>(this);
  item->Name = std::string(Name);
  return item;
}

// ---------------------------------------------------------------------------
// Loading and saving

bool TVersitParser::LoadFromStream(core::TStream* Stream, bool OwnsStream) {
  ReleaseSource();
  source_ = Stream;
  owns_source_ = OwnsStream;
  bool result;
  {
    streams::TStreamReader reader(Stream, false);
    std::string line;
    result = Parse(reader, line, false);
  }
  DecodeProperties();
  return result;
}

bool TVersitParser::LoadFromString(std::string_view Text) {
  std::unique_ptr<core::TMemoryStream> stream =
      streams::TStreamTools::StringToStream(TrimView(Text));
  return LoadFromStream(stream.release(), true);
}

bool TVersitParser::LoadFromReader(streams::TStreamReader& Reader) {
  std::string line;
  const bool result = Parse(Reader, line, false);
  DecodeProperties();
  return result;
}

void TVersitParser::SaveToStream(core::TStream& Stream, bool Rebuild, bool Raw) {
  const TVersitSaveMode mode = SaveModeOf(Rebuild, Raw);
  if (RebuildsItems()) {
    if (mode == vsmRebuild) Clear(true);
    if (mode != vsmRaw) EncodeProperties(mode == vsmRebuild);
  }
  // A block written into a buffered writer (a calendar's objects) needs no
  // buffer of its own.
  if (auto* buffered = dynamic_cast<streams::TBufferedWriter*>(&Stream)) {
    WriteObject(*buffered);
    return;
  }
  streams::TBufferedWriter writer(&Stream, 0, false);
  WriteObject(writer);
  if (!writer.Flush()) throw core::EWriteError();
}

std::string TVersitParser::SaveToString(bool Rebuild, bool Raw) {
  streams::TSmartMemoryStream stream;
  SaveToStream(stream, Rebuild, Raw);
  return stream.DataString();
}

std::string TVersitParser::Text() {
  return SaveToString(true, false);
}

void TVersitParser::SetVersion(std::string_view Value) {
  if (Value.empty()) return;
  Content->Version = std::string(Value);
  if (!Content->MinVersion.empty() &&
      !sys::IsVersionAtLeast(Value, Content->MinVersion, false, true))
    Content->Format = vf7bit;
}

// ---------------------------------------------------------------------------
// Writing

// The block's type on its BEGIN and END lines: a control byte in it would
// end the line.
static std::string TypeText(std::string_view Type) {
  std::string out(Type);
  for (char& c : out)
    if (uint8_t(c) < 32 && c != '\t') c = ' ';
  return out;
}

// A header value on its line, escaped as text: it was unescaped when read,
// and a line end in it would start a line of its own.
static std::string HeaderText(std::string_view Value) {
  return EscapeValue(Value, vf8bit);
}

void TVersitParser::WriteObject(core::TStream& Stream) {
  std::string head = "BEGIN:" + TypeText(Content->ObjectType) + "\r\n";
  if (!Content->Method.empty()) head += "METHOD:" + HeaderText(Content->Method) + "\r\n";
  if (!Content->Version.empty()) head += "VERSION:" + HeaderText(Content->Version) + "\r\n";
  if (!Content->ProdID.empty()) head += "PRODID:" + HeaderText(Content->ProdID) + "\r\n";
  WriteText(Stream, head);
  WriteItems(Stream);
  WriteText(Stream, "END:" + TypeText(Content->ObjectType) + "\r\n");
}

void TVersitParser::WriteItems(core::TStream& Stream) {
  std::string_view list = ItemFilter;
  const bool filtered = !list.empty();
  const bool include = filtered && list.front() == '+';
  if (include) list.remove_prefix(1);
  for (int32_t i = 0; i < Content->Items->Count(); ++i) {
    TVersitItem* item = Content->Items->GetItem(i);
    if (filtered) {
      const bool hit = core::ListsIntersect(item->Name, list, ',');
      if (include != hit) continue;
    }
    WriteItem(item, Stream);
  }
}

void TVersitParser::AddSevenBitParameters(TVersitItem* Item) {
  if (Content->Format != vf7bit) return;
  bool high = false, quoted = false;
  if (auto* multi = dynamic_cast<TVersitMultiItem*>(Item)) {
    for (int32_t i = 0; i < multi->Parts.Count(); ++i) {
      const std::string part = multi->Parts.Strings(i);
      for (const char c : part) {
        if (uint8_t(c) >= 0x80) high = true;
        if (uint8_t(c) >= 0x80 || c == '\n') quoted = true;
      }
    }
  } else {
    const std::string value = Item->GetValue();
    for (const char c : value) {
      if (uint8_t(c) >= 0x80) high = true;
      if (uint8_t(c) >= 0x80 || c == '\n') quoted = true;
    }
  }
  if (high) SetParameter(Item, "CHARSET", "UTF-8", 0, true, {});
  if (quoted) SetParameter(Item, "ENCODING", "QUOTED-PRINTABLE", 0, true, {});
}

void TVersitParser::WriteItem(TVersitItem* Item, core::TStream& Stream) {
  if (Item->IsBlock) {
    std::string block = Item->GetValue();
    if (!block.ends_with("\n")) block += "\r\n";
    WriteText(Stream, block);
    return;
  }
  if (Item->Encoding == veNone || Item->Encoding == veQuoted) {
    AddSevenBitParameters(Item);
  } else if (Item->Encoding == veBase64) {
    // vCard 3.0 names Base64 "b"; iCalendar and the 7-bit forms "BASE64".
    const bool card3 = Content->Format == vf8bit && EqualsNoCase(Content->ObjectType, "VCARD") &&
                       Content->Version.starts_with("3.");
    SetParameter(Item, "ENCODING", card3 ? "b" : "BASE64", 0, true, {});
    SetParameter(Item, "VALUE", "BINARY", 0, true, {});
  }
  // The head line is built in a buffer the thread keeps.
  thread_local std::string spare;
  std::string head = std::move(spare);
  head.assign(Item->Name);
  struct TGiveBack {
    std::string& Head;
    ~TGiveBack() {
      Head.clear();
      spare = std::move(Head);
    }
  } give_back{head};
  for (int32_t i = 0; i < Item->Params.Count(); ++i) {
    const TVersitAttribute* param = Item->Params.GetItem(i);
    head += ';';
    for (const char c : param->Name)
      if (IsParameterNameByte(c)) head += c;
    if (!param->Value.empty()) {
      head += '=';
      // A line end or other control byte would break the head line.
      const std::string_view value = param->Value;
      if (param->Kind <= 1 && value.find_first_of("\":;,") == std::string_view::npos &&
          std::none_of(value.begin(), value.end(),
                       [](char c) { return uint8_t(c) < 32 && c != '\t'; })) {
        // Nothing to quote or replace.
        head += value;
        continue;
      }
      for (const char c : param->Kind > 1 ? param->Value : QuoteParameterValue(param->Value))
        head += (uint8_t(c) < 32 && c != '\t') ? ' ' : c;
    }
  }
  head += ':';
  switch (Item->Encoding) {
    case veNone:
    case veQuoted:
      if (typeid(*Item) == typeid(TVersitItem) && !Item->Stream) {
        // GetWriteValue of the plain item, without its copies.
        const TVersitFormat format = Item->Owner != nullptr ? Item->Owner->Content->Format : vf8bit;
        if (format == vf8bit && Item->Value.size() <= kFoldWidth &&
            std::none_of(Item->Value.begin(), Item->Value.end(), [](char c) {
              return uint8_t(c) < 32 || c == ',' || c == ';' || c == '\\';
            })) {
          // Nothing to escape or fold.
          head += Item->Value;
        } else {
          // Escaped in a buffer the thread keeps, folded into the line.
          thread_local std::string escaped;
          escaped.clear();
          AppendEscapedValue(escaped, Item->Value, format);
          AppendFoldedValue(head, escaped);
        }
      } else {
        head += Item->GetWriteValue();
      }
      head += "\r\n";
      WriteText(Stream, head);
      break;
    case veBase64: {
      WriteText(Stream, head);
      TBase64LineSink sink(Stream);
      if (Item->Stream) {
        Item->Stream->SetPosition(0);
        core::EncodeBase64Stream(*Item->Stream, sink, "\r\n  ");
      } else {
        const std::string encoded = core::EncodeBase64(Item->Value, "\r\n  ");
        sink.WriteBuffer(encoded.data(), int64_t(encoded.size()));
      }
      sink.Finish();
      // The 7-bit form ends a Base64 value with an empty line.
      WriteText(Stream, Content->Format == vf7bit ? "\r\n\r\n" : "\r\n");
      break;
    }
    case vePlain:
      WriteText(Stream, head);
      if (Item->Stream) {
        Item->Stream->SetPosition(0);
        streams::TStreamTools::CopyStream(Item->Stream.get(), &Stream, 0, 0, false);
      } else {
        WriteText(Stream, FoldVersitValue(Item->Value));
      }
      WriteText(Stream, "\r\n");
      break;
  }
}

// ---------------------------------------------------------------------------
// Items and parameters

TVersitItem* TVersitParser::AddItem(std::string_view Name, std::string_view Value,
                                    TVersitEncoding Encoding) {
  if (Value.empty()) return nullptr;
  core::Ref<TVersitItem> item = CreateItem(Name);
  item->Value.assign(Value);
  if (item->Encoding == veNone) item->Encoding = Encoding;
  TVersitItem* raw = item.Detach();
  Content->Items->Add(raw);
  ClearIndexes();
  return raw;
}

TVersitItem* TVersitParser::AppendItem(std::string_view Name, std::string_view Value,
                                       std::string_view Separator) {
  for (int32_t i = 0; i < Content->Items->Count(); ++i) {
    TVersitItem* item = Content->Items->GetItem(i);
    if (item->Name == Name) {
      item->SetValue(item->GetValue() + std::string(Separator) + std::string(Value));
      ClearIndexes();
      return item;
    }
  }
  return AddItem(Name, Value, veNone);
}

TVersitAttribute* TVersitParser::SetParameter(TVersitItem* Item, std::string_view Name,
                                              std::string_view Value, uint8_t Kind, bool Replace,
                                              std::string_view Separator) {
  if (Name.empty() || Item == nullptr) return nullptr;
  TVersitAttribute* param = nullptr;
  if (Replace) {
    for (int32_t i = 0; i < Item->Params.Count(); ++i) {
      TVersitAttribute* p = Item->Params.GetItem(i);
      if (p->Name == Name) {
        param = p;
        break;
      }
    }
  }
  if (param != nullptr) {
    if (!Separator.empty()) {
      param->Value += std::string(Separator) + std::string(Value);
    } else {
      param->Value.assign(Value);
    }
  } else {
    if (!spare_params_.empty()) {
      param = spare_params_.back();
      spare_params_.pop_back();
    } else {
      param = core::New<TVersitAttribute>();
    }
    Item->Params->Add(param);
    param->Value.assign(Value);
  }
  param->Name.assign(Name);
  param->Kind = Kind;
  return param;
}

std::string TVersitParser::ItemKey(std::string_view Name) {
  return std::string(KeyOf(Name));
}

std::string_view TVersitParser::ItemKeyView(std::string_view Name) {
  return KeyOf(Name);
}

std::string TVersitParser::ItemKey(const TVersitItem* Item) {
  return ItemKey(Item->Name);
}

void TVersitParser::BuildNameIndex() {
  if (name_index_valid_) return;
  name_index_.clear();
  for (int32_t i = 0; i < Content->Items->Count(); ++i) {
    TVersitItem* item = Content->Items->GetItem(i);
    name_index_[ItemKey(item)] = item;
  }
  name_index_valid_ = true;
}

TVersitItem* TVersitParser::FindItem(std::string_view Name, int32_t* Index,
                                     std::string_view ValueKey, bool Last) {
  const int32_t count = Content->Items->Count();
  if (Index != nullptr || Last) {
    // A scan from Index (or the start) finds the item itself: no item of
    // that key, no result.
    TVersitItem* result = nullptr;
    const int32_t from = Index != nullptr ? std::max(*Index, 0) : 0;
    for (int32_t i = from; i < count; ++i) {
      TVersitItem* item = Content->Items->GetItem(i);
      if (!HasKey(item->Name, Name)) continue;
      result = item;
      if (Index != nullptr) *Index = i + 1;
      if (!Last) break;
    }
    return result;
  }
  // The last item of that key: in a short list by a scan, else by the index.
  TVersitItem* last = nullptr;
  if (!name_index_valid_ && count <= kLinearLookupItems) {
    for (int32_t i = count - 1; i >= 0 && last == nullptr; --i) {
      TVersitItem* item = Content->Items->GetItem(i);
      if (HasKey(item->Name, Name)) last = item;
    }
  } else {
    BuildNameIndex();
    const auto found = name_index_.find(std::string(Name));
    if (found != name_index_.end()) last = found->second;
  }
  if (last == nullptr) return nullptr;
  if (!ValueKey.empty()) {
    auto [entry, made] = value_index_.try_emplace(std::string(Name));
    if (made) {
      for (int32_t i = 0; i < count; ++i) {
        TVersitItem* item = Content->Items->GetItem(i);
        if (HasKey(item->Name, Name))
          entry->second[crypto::MD5OfString(item->GetValue(), true)] = item;
      }
    }
    const auto hit = entry->second.find(std::string(ValueKey));
    return hit == entry->second.end() ? nullptr : hit->second;
  }
  return last;
}

TVersitItem* TVersitParser::FindItem(std::string_view Name, std::string_view ValueKey, bool Last) {
  return FindItem(Name, nullptr, ValueKey, Last);
}

std::string TVersitParser::GetItemValue(std::string_view Name, TVersitItem** Item) {
  TVersitItem* found = FindItem(Name);
  if (Item != nullptr) *Item = found;
  return found != nullptr ? found->GetValue() : std::string();
}

void TVersitParser::GetItems(std::string_view Name, core::TObjectCollection& Collection) {
  if (!group_index_valid_) {
    group_index_.clear();
    for (int32_t i = 0; i < Content->Items->Count(); ++i) {
      TVersitItem* item = Content->Items->GetItem(i);
      group_index_[ItemKey(item)].push_back(item);
    }
    group_index_valid_ = true;
  }
  const auto found = group_index_.find(std::string(Name));
  if (found == group_index_.end()) return;
  for (TVersitItem* item : found->second) Collection.Add(item);
}

bool TVersitParser::DeleteItem(int32_t Index) {
  if (Index < 0 || Index >= Content->Items->Count()) return false;
  TVersitItem* item = Content->Items->GetItem(Index);
  Content->Items->Delete(Index);
  core::DisposeAndNil(item);
  ClearIndexes();
  return true;
}

}  // namespace versit
