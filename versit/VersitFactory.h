// Typed versit objects made from text: the class of a block (vNote, vCard or
// vCalendar) chosen by its BEGIN line, from a stream or one object after
// another from a shared reader. vCard and vCalendar.
#pragma once

#include <string_view>

#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "streams/StreamReaders.h"
#include "versit/VersitObjects.h"

namespace versit {

// No state: every operation is a class operation.
class TVersitFactory : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TVersitFactory)

  // A new, empty object for a block type (VNOTE, VCARD or VCALENDAR, ASCII
  // case ignored): TvNote, TvCard or TvCalendar; nullptr for any other type.
  static core::Ref<TXVersitParser> CreateObjectOfType(std::string_view Type);

  // The object for the first non-empty line of Stream (from its position):
  // a BEGIN line (name and type without ASCII case) of one of the three
  // types; nullptr for any other line, a null Stream, the end of the data,
  // and a stream that cannot tell its position (nothing is read from it:
  // wrap it in a reader and use the reader form). The stream's position is
  // restored, also when reading raises (the exception passes on).
  static core::Ref<TXVersitParser> CreateObject(core::TStream* Stream);
  // CreateObject(Stream), then the object's LoadFromStream(Stream,
  // OwnsStream) from the BEGIN line on (the empty lines before it are
  // passed over, as the reader form does); the object, or nullptr when none
  // was made. With OwnsStream the stream belongs to the object, or is freed
  // here when none was made (or when CreateObject raises). Stream and reader
  // failures pass on.
  static core::Ref<TXVersitParser> LoadObject(core::TStream* Stream, bool OwnsStream);

  // Many objects from one reader that the caller keeps. The object for the
  // reader's next block: empty lines are consumed, the BEGIN line is only
  // peeked at (TXVersitParser::PeekObjectType); nullptr at the end of the
  // input, for a block of another type and for a line that begins none,
  // which all stay unread.
  static core::Ref<TXVersitParser> CreateObject(streams::TStreamReader& Reader);
  // CreateObject(Reader), and the block read into it (LoadFromReader), the
  // reader left after its END line; nullptr, with the reader as
  // CreateObject leaves it, when no object was made. Loading until nullptr
  // reads a file of notes, cards and calendars in any mix.
  static core::Ref<TXVersitParser> LoadObject(streams::TStreamReader& Reader);

 protected:
  ~TVersitFactory() override = default;
};

}  // namespace versit
