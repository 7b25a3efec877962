#include "versit/VersitFactory.h"

#include "versit/VersitCalendar.h"
#include "versit/VersitCard.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitNote.h"

namespace versit {

core::Ref<TXVersitParser> TVersitFactory::CreateObjectOfType(std::string_view Type) {
  const std::string type = AsciiUpper(Type);
  if (type == "VNOTE") return core::MakeRef<TvNote>();
  if (type == "VCARD") return core::MakeRef<TvCard>();
  if (type == "VCALENDAR") return core::MakeRef<TvCalendar>();
  return nullptr;
}

namespace {

// The type of Stream's next block and the position of its BEGIN line (after
// the empty lines); "" when there is none. The stream's position is put
// back, also when reading raises.
std::string PeekStream(core::TStream& Stream, int64_t& BeginPosition) {
  const int64_t position = Stream.GetPosition();
  BeginPosition = position;
  if (position < 0) return {};
  std::string type;
  try {
    streams::TStreamReader reader(&Stream, false);
    type = TXVersitParser::PeekObjectType(reader);
    BeginPosition = position + reader.GetPosition();
  } catch (...) {
    Stream.SetPosition(position);
    throw;
  }
  Stream.SetPosition(position);
  return type;
}

}  // namespace

core::Ref<TXVersitParser> TVersitFactory::CreateObject(core::TStream* Stream) {
  if (Stream == nullptr) return nullptr;
  int64_t begin = 0;
  return CreateObjectOfType(PeekStream(*Stream, begin));
}

core::Ref<TXVersitParser> TVersitFactory::LoadObject(core::TStream* Stream, bool OwnsStream) {
  if (Stream == nullptr) return nullptr;
  core::Ref<TXVersitParser> object;
  int64_t begin = 0;
  try {
    object = CreateObjectOfType(PeekStream(*Stream, begin));
  } catch (...) {
    if (OwnsStream) core::DisposeAndNil(Stream);
    throw;
  }
  if (object == nullptr) {
    // Nobody else holds a stream handed over.
    if (OwnsStream) core::DisposeAndNil(Stream);
    return nullptr;
  }
  // The block as the reader form reads it: from its BEGIN line, without the
  // empty lines (blanks and control bytes) before it.
  Stream->SetPosition(begin);
  object->LoadFromStream(Stream, OwnsStream);
  return object;
}

core::Ref<TXVersitParser> TVersitFactory::CreateObject(streams::TStreamReader& Reader) {
  return CreateObjectOfType(TXVersitParser::PeekObjectType(Reader));
}

core::Ref<TXVersitParser> TVersitFactory::LoadObject(streams::TStreamReader& Reader) {
  core::Ref<TXVersitParser> object = CreateObject(Reader);
  if (object != nullptr) object->LoadFromReader(Reader);
  return object;
}

}  // namespace versit
