// The factory: the object class of a text from its first non-empty line,
// the stream left where it was (also when reading fails), streams handed
// over, and notes, cards and calendars one after another from one reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VersitCalendarFixtures.h"
#include "VersitCardFixtures.h"
#include "streams/StreamTools.h"
#include "tests/support/Exceptions.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;

// The class of Object, "nil" for none.
std::string KindOf(const core::Ref<TXVersitParser>& Object) {
  if (Object == nullptr) return "nil";
  if (dynamic_cast<TvNote*>(Object.get())) return "TvNote";
  if (dynamic_cast<TvCard*>(Object.get())) return "TvCard";
  if (dynamic_cast<TvCalendar*>(Object.get())) return "TvCalendar";
  return "other";
}

// A memory stream that records its end, and can fail reads or refuse to
// seek.
class TProbeStream : public core::TMemoryStream {
 public:
  explicit TProbeStream(const std::string& Text, bool* Destroyed = nullptr)
      : destroyed_(Destroyed) {
    WriteString(Text);
    SetPosition(0);
  }
  ~TProbeStream() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    ++reads;
    if (fail_reads) throw core::EReadError();
    return TMemoryStream::Read(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    if (no_seek) return -1;
    return TMemoryStream::Seek(Offset, Origin);
  }

  bool fail_reads = false;
  bool no_seek = false;
  int reads = 0;

 private:
  bool* destroyed_;
};

TEST(VersitFactory, CreateObjectPicksTheClassOfTheFirstLine) {
  struct Case {
    const char* text;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"\r\n\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n", "TvCard"},
      {"begin:vcard\r\nFN:A\r\nend:vcard\r\n", "TvCard"},
      {"BEGIN:VNOTE\r\nBODY:x\r\nEND:VNOTE\r\n", "TvNote"},
      {" \t\r\n\nBegin : vCalendar \r\nEND:VCALENDAR\r\n", "TvCalendar"},
      {"BEGIN:VCALENDAR", "TvCalendar"},
      // Only the first non-empty line counts, and only as a BEGIN line.
      {"VERSION:3.0\r\nBEGIN:VCARD\r\nEND:VCARD\r\n", "nil"},
      {"X-NOTE:BEGIN:VCARD\r\n", "nil"},
      {"BEGIN:VEVENT\r\nEND:VEVENT\r\n", "nil"},
      {"BEGIN:VCARDS\r\n", "nil"},
      {"BEGIN\r\n", "nil"},
      {"", "nil"},
      {"\r\n \r\n\t\r\n", "nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string prefix = "ignored\n";
    TProbeStream stream(prefix + c.text);
    stream.SetPosition(int64_t(prefix.size()));
    EXPECT_EQ(KindOf(TVersitFactory::CreateObject(&stream)), c.kind);
    EXPECT_EQ(stream.GetPosition(), int64_t(prefix.size()));
  }
  EXPECT_EQ(KindOf(TVersitFactory::CreateObject(nullptr)), "nil");
}

TEST(VersitFactory, StreamsThatFailOrCannotSeek) {
  // A failing read passes on, with the position put back.
  TProbeStream failing("BEGIN:VCARD\r\nEND:VCARD\r\n");
  failing.SetPosition(3);
  failing.fail_reads = true;
  EXPECT_EQ(quilltest::MessageOf([&] { TVersitFactory::CreateObject(&failing); }),
            quilltest::MessageOf([] { throw core::EReadError(); }));
  EXPECT_EQ(failing.GetPosition(), 3);

  // A stream handed over is freed when the load raises before an object
  // owns it.
  bool destroyed = false;
  auto* handed = new TProbeStream("BEGIN:VCARD\r\nEND:VCARD\r\n", &destroyed);
  handed->fail_reads = true;
  EXPECT_THROW(TVersitFactory::LoadObject(handed, true), core::EReadError);
  EXPECT_TRUE(destroyed);

  // Without a position nothing can be put back: nothing is read.
  TProbeStream pipe("BEGIN:VCARD\r\nEND:VCARD\r\n");
  pipe.no_seek = true;
  EXPECT_EQ(KindOf(TVersitFactory::LoadObject(&pipe, false)), "nil");
  EXPECT_EQ(pipe.reads, 0);
}

TEST(VersitFactory, LoadObjectOwnsOrFreesTheStreamHandedOver) {
  {
    bool destroyed = false;
    core::Ref<TXVersitParser> object = TVersitFactory::LoadObject(
        new TProbeStream("BEGIN:VNOTE\r\nSUMMARY:Hi\r\nEND:VNOTE\r\n", &destroyed), true);
    ASSERT_EQ(KindOf(object), "TvNote");
    EXPECT_EQ(static_cast<TvNote*>(object.get())->Summary, "Hi");
    EXPECT_FALSE(destroyed);
    object = nullptr;
    EXPECT_TRUE(destroyed);
  }
  {
    // Nothing made: a stream handed over has no other owner.
    bool destroyed = false;
    EXPECT_EQ(KindOf(TVersitFactory::LoadObject(
                  new TProbeStream("VERSION:3.0\r\nBEGIN:VCARD\r\n", &destroyed), true)),
              "nil");
    EXPECT_TRUE(destroyed);
  }
  {
    // Kept by the caller: loaded from its position and left to the caller.
    bool destroyed = false;
    TProbeStream stream("\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n", &destroyed);
    core::Ref<TXVersitParser> object = TVersitFactory::LoadObject(&stream, false);
    ASSERT_EQ(KindOf(object), "TvCard");
    EXPECT_EQ(static_cast<TvCard*>(object.get())->FormattedName, "Ann");
    object = nullptr;
    EXPECT_FALSE(destroyed);
  }
}

// Every published example through the factory gives the object a direct
// load gives: the same class, the same fields, the same rebuilt text.
TEST(VersitFactory, LoadObjectReadsTheExamplesAsTheirOwnClassDoes) {
  struct Case {
    std::string name;
    std::string text;
    const char* kind;
    const char* type;
  };
  std::vector<Case> cases;
  for (const quilltest::CardFixture& card : quilltest::CardFixtures())
    cases.push_back({card.name, card.text, "TvCard", "VCARD"});
  for (const calfixture::Fixture& calendar : calfixture::StandardExamples())
    cases.push_back({calendar.Name, calendar.Text, "TvCalendar", "VCALENDAR"});
  cases.push_back({"legacy calendar", calfixture::LegacyCalendar(), "TvCalendar", "VCALENDAR"});
  cases.push_back({"note", "BEGIN:VNOTE\r\nVERSION:1.1\r\nSUMMARY:s\r\nBODY:b\\nc\r\nEND:VNOTE\r\n",
                   "TvNote", "vnote"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Ref<TXVersitParser> object =
        TVersitFactory::LoadObject(streams::TStreamTools::StringToStream(c.text).release(), true);
    ASSERT_EQ(KindOf(object), c.kind);
    core::Ref<TXVersitParser> direct = TVersitFactory::CreateObjectOfType(c.type);
    ASSERT_NE(direct, nullptr);
    direct->LoadFromString(c.text);
    if (auto* card = dynamic_cast<TvCard*>(object.get())) {
      EXPECT_EQ(quilltest::CardFields(*card),
                quilltest::CardFields(*static_cast<TvCard*>(direct.get())));
    }
    if (auto* calendar = dynamic_cast<TvCalendar*>(object.get())) {
      EXPECT_EQ(calfixture::Describe(*calendar),
                calfixture::Describe(*static_cast<TvCalendar*>(direct.get())));
    }
    EXPECT_EQ(object->Text(), direct->Text());
  }
}

TEST(VersitFactory, ManyObjectsOfAnyMixFromOneReader) {
  const std::string card = quilltest::CardFixtures()[1].text;
  const std::string calendar = calfixture::StandardExamples()[0].Text;
  const std::string text = "\r\n \r\nBEGIN:VNOTE\r\nSUMMARY:first\r\nEND:VNOTE\r\n" + card +
                           "\r\n\r\n" + calendar +
                           "begin:vnote\r\nSUMMARY:second\r\nend:vnote\r\n" + card +
                           "BEGIN:VTODO\r\nSUMMARY:stray\r\nEND:VTODO\r\n" + card;
  auto stream = streams::TStreamTools::StringToStream(text);
  streams::TStreamReader reader(stream.get(), false);
  std::vector<std::string> read;
  while (core::Ref<TXVersitParser> object = TVersitFactory::LoadObject(reader)) {
    std::string line = KindOf(object);
    if (auto* note = dynamic_cast<TvNote*>(object.get())) line += " " + note->Summary;
    if (auto* c = dynamic_cast<TvCard*>(object.get())) line += " " + c->FormattedName;
    if (auto* cal = dynamic_cast<TvCalendar*>(object.get()))
      line += " " + std::to_string(cal->Objects->Count());
    read.push_back(line);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"TvNote first", "TvCard Frank Dawson", "TvCalendar 1",
                                            "TvNote second", "TvCard Frank Dawson"}));
  // The block of another type stops the reading, its BEGIN line unread.
  EXPECT_EQ(TXVersitParser::PeekObjectType(reader), "VTODO");
  EXPECT_EQ(KindOf(TVersitFactory::CreateObject(reader)), "nil");
  EXPECT_EQ(TXVersitParser::PeekObjectType(reader), "VTODO");
}

TEST(VersitFactory, StreamAndReaderReadTheSameBlock) {
  // Lines of blanks and control bytes before the BEGIN line belong to no
  // block, in either form.
  const std::vector<std::string> texts = {
      std::string("\0\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n", 46),
      std::string(" \0\r\n\x01\x02\r\nBEGIN:VNOTE\r\nSUMMARY:s\r\nEND:VNOTE\r\n", 43),
      "\t\r\n" + calfixture::StandardExamples()[0].Text,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    core::Ref<TXVersitParser> from_stream =
        TVersitFactory::LoadObject(streams::TStreamTools::StringToStream(text).release(), true);
    auto stream = streams::TStreamTools::StringToStream(text);
    streams::TStreamReader reader(stream.get(), false);
    core::Ref<TXVersitParser> from_reader = TVersitFactory::LoadObject(reader);
    ASSERT_NE(from_stream, nullptr);
    ASSERT_NE(from_reader, nullptr);
    EXPECT_EQ(from_stream->Content->Items->Count(), from_reader->Content->Items->Count());
    EXPECT_EQ(from_stream->Text(), from_reader->Text());
  }
}

TEST(VersitFactory, ReaderObjectsEndWithTheInput) {
  // A last block without END is still read, with its fields decoded.
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:One\r\nEND:VCARD\r\n"
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:open\r\n"
      "DTSTART:20240304T100000Z\r\n";
  auto stream = streams::TStreamTools::StringToStream(text);
  streams::TStreamReader reader(stream.get(), false);
  EXPECT_EQ(KindOf(TVersitFactory::LoadObject(reader)), "TvCard");
  core::Ref<TXVersitParser> last = TVersitFactory::LoadObject(reader);
  ASSERT_EQ(KindOf(last), "TvCalendar");
  auto* calendar = static_cast<TvCalendar*>(last.get());
  ASSERT_EQ(calendar->Objects->Count(), 1);
  EXPECT_EQ(calendar->FirstObject()->Summary, "open");
  EXPECT_EQ(TVersitFactory::LoadObject(reader), nullptr);
  EXPECT_TRUE(reader.Eof() || TXVersitParser::PeekObjectType(reader).empty());
}

}  // namespace
