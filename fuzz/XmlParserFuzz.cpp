// The XML parser on any bytes, in range mode (a string) and in stream mode
// (a stream that cannot seek): both give the same tree, every value reads,
// and what the writer makes of a tree with valid names reads back to the
// same text. For one input in four a second run places a text of 70,000
// bytes into the input, so windows, spilled texts and joined pieces are
// taken too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "streams/XMLUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// A memory stream that cannot seek except to ask its position.
class TNoSeekStream : public core::TMemoryStream {
 public:
  explicit TNoSeekStream(std::string_view Data) {
    WriteString(Data);
    TMemoryStream::Seek(0, core::soBeginning);
  }
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    if (Offset == 0 && Origin == core::soCurrent) return TMemoryStream::Seek(0, core::soCurrent);
    return -1;
  }
};

void Describe(const streams::TXMLObject& Node, std::string& Out) {
  Out += '<';
  Out += Node.Name();
  Out += char('0' + Node.ObjectType());
  Out += char('0' + Node.DataType());
  for (const streams::TXMLAttribute& a : Node.Attributes()) Out += a.Name + "=" + a.Value + ";";
  Out += Node.GetValue(streams::xetNone);
  Node.GetValue(streams::xetXML);
  for (const streams::TXMLObject* child : Node.Children()) Describe(*child, Out);
  Out += '>';
}

void Run(std::string_view Text) {
  streams::TXMLObject range;
  range.LoadFromString(Text);
  auto stream = streams::TXMLObject::CreateFromStream(new TNoSeekStream(Text), true, true);
  std::string a, b;
  for (const streams::TXMLObject* child : range.Children()) Describe(*child, a);
  for (const streams::TXMLObject* child : stream->Children()) Describe(*child, b);
  Check(a == b);

  const std::string saved = range.SaveToString(false);
  range.SaveToString(true, true);
  if (!range.ValidateNames(false)) return;
  streams::TXMLObject again;
  again.LoadFromString(saved);
  Check(again.SaveToString(false) == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  Run(text);
  if (Size > 0 && Size < 4096 && Data[0] % 4 == 0) {
    std::string large(text.substr(1));
    large.insert(size_t(Data[0]) % (large.size() + 1), std::string(70000, 'x'));
    Run(large);
  }
  return 0;
}
