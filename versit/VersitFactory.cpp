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

core::Ref<TXVersitParser> TVersitFactory::CreateObject(core::TStream* Stream) {
  if (Stream == nullptr) return nullptr;
  const int64_t position = Stream->GetPosition();
  if (position < 0) return nullptr;
  std::string type;
  try {
    streams::TStreamReader reader(Stream, false);
    type = TXVersitParser::PeekObjectType(reader);
  } catch (...) {
    Stream->SetPosition(position);
    throw;
  }
  Stream->SetPosition(position);
  return CreateObjectOfType(type);
}

core::Ref<TXVersitParser> TVersitFactory::LoadObject(core::TStream* Stream, bool OwnsStream) {
  core::Ref<TXVersitParser> object;
  try {
    object = CreateObject(Stream);
  } catch (...) {
    if (OwnsStream) core::DisposeAndNil(Stream);
    throw;
  }
  if (object == nullptr) {
    // Nobody else holds a stream handed over.
    if (OwnsStream && Stream != nullptr) core::DisposeAndNil(Stream);
    return nullptr;
  }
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
