// The versit codec on any bytes. As text: loading never fails, the raw and
// rebuilt forms of a plain parser are one text, writing is repeatable and
// what it writes loads again. As values: a text value, a parameter value
// and a binary value made of the bytes are written in both forms and read
// back as the escaping defines them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitTypes.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// What a text value becomes through writing and reading in Format.
std::string ExpectedText(std::string_view Value, versit::TVersitFormat Format) {
  std::string out;
  const bool quoted = Format == versit::vf7bit && versit::NeedsQuotedPrintable(Value);
  if (quoted) return std::string(Value);
  for (const char c : Value) {
    if (Format == versit::vf8bit && c == '\r') continue;
    if (c == '\n') {
      out += "\r\n";
    } else if (uint8_t(c) < 32 && c != '\t' && !(Format == versit::vf7bit && c == '\r')) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// What a parameter value becomes: no double quotes, control bytes blank.
std::string ExpectedParameter(std::string_view Value) {
  std::string out;
  for (const char c : Value) {
    if (c == '"') continue;
    out += (uint8_t(c) < 32 && c != '\t') ? ' ' : c;
  }
  return out;
}

void CheckValues(std::string_view Data, versit::TVersitFormat Format) {
  const size_t third = Data.size() / 3;
  const std::string text(Data.substr(0, third));
  const std::string param(Data.substr(third, third));
  const std::string binary(Data.substr(2 * third));
  auto writer = core::MakeRef<versit::TVersitParser>();
  writer->Content->ObjectType = "VNOTE";
  writer->Content->Format = Format;
  versit::TVersitItem* note = writer->AddItem("NOTE", text);
  versit::TVersitItem* tagged = writer->AddItem("X-TAGGED", "v");
  writer->SetParameter(tagged, "X-P", param);
  writer->AddItem("X-DATA", binary, versit::veBase64);
  const std::string written = writer->SaveToString(false, true);

  auto reader = core::MakeRef<versit::TVersitParser>();
  reader->LoadFromString(written);
  if (note != nullptr) Check(reader->ItemValue("NOTE") == ExpectedText(text, Format));
  versit::TVersitItem* read_tagged = reader->ItemByName("X-TAGGED");
  Check(read_tagged != nullptr);
  const std::string expected_param = ExpectedParameter(param);
  if (!expected_param.empty()) {
    Check(read_tagged->Params->Count() == 1);
    Check(read_tagged->Params->GetItem(0)->Value == expected_param);
  }
  if (!binary.empty()) Check(reader->ItemValue("X-DATA") == binary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 200000) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  auto parser = core::MakeRef<versit::TVersitParser>();
  if (Size > 0 && (Data[0] & 2)) parser->Content->MinVersion = "3.0";
  parser->LoadFromString(text);
  const std::string raw = parser->SaveToString(false, true);
  Check(parser->SaveToString(true, false) == raw);
  Check(parser->Text() == raw);
  for (int32_t i = 0; i < parser->Content->Items->Count(); ++i) {
    versit::TVersitItem* item = parser->Content->Items->GetItem(i);
    parser->FindItem(versit::TVersitParser::ItemKey(item));
  }
  auto again = core::MakeRef<versit::TVersitParser>();
  again->LoadFromString(raw);
  again->SaveToString(false, true);

  CheckValues(text, versit::vf8bit);
  CheckValues(text, versit::vf7bit);
  return 0;
}
