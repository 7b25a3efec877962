// The typed versit objects: what an object does not model survives a
// rebuild as it was read, the save modes, and the vNote's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/MD5Digests.h"
#include "streams/StreamClasses.h"
#include "tests/versit/VersitTestLines.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using quilltest::Lines;

// Body goes in unchanged between the envelope lines, so each line in it must bring its own CR LF:
// without the last one, END:VNOTE would become part of the final property.
std::string Note(const std::string& Body, const std::string& Version = "1.1") {
  return "BEGIN:VNOTE\r\nVERSION:" + Version + "\r\n" + Body + "END:VNOTE\r\n";
}

// The returned Ref is what keeps the note alive. In an expression such as
// LoadNote(...)->Classification it lasts until the end of the full expression, so the field can
// still be read.
core::Ref<TvNote> LoadNote(const std::string& Text) {
  auto note = core::MakeRef<TvNote>();
  note->LoadFromString(Text);
  return note;
}

TEST(VersitObjectsPreserving, UnmodelledPropertiesComeBackAsRead) {
  struct Case {
    const char* what;
    std::string body;
    std::string version;
    // Compared as whole lines, and each must occur exactly once: a property written both from its
    // field and from the kept items fails as well.
    std::vector<std::string> expected;  // lines of the rebuilt text
    std::vector<std::string> absent;
  };
  // The expected lines are not always the input lines. LANGUAGE is dropped from SUMMARY while its
  // X-LANG stays, ENCODING=b is written as ENCODING=BASE64, the group item1 comes back in upper
  // case, and ENCODING moves ahead of CHARSET. The soft line break "=" CR LF disappears, but =3D
  // stays encoded because it stands for a real equals sign.
  const std::vector<Case> cases = {
      {"x- property and x- parameter of a modelled one",
       "X-FOO;X-BAR=1:abc\r\nSUMMARY;X-LANG=de;LANGUAGE=de:Hello\r\n",
       "1.1",
       {"X-FOO;X-BAR=1:abc", "SUMMARY;X-LANG=de:Hello"},
       {"SUMMARY;X-LANG=de;LANGUAGE=de:Hello"}},
      {"two items of one name keep their own parameters",
       "X-FOO;X-P=1:a\r\nX-FOO;X-P=2:b\r\n",
       "1.1",
       {"X-FOO;X-P=1:a", "X-FOO;X-P=2:b"},
       {}},
      {"structured value keeps its separators and escapes",
       "X-ADDR:a;b;c\r\nX-LIST:x\\,y,z\r\n",
       "1.1",
       {"X-ADDR:a;b;c", "X-LIST:x\\,y,z"},
       {"X-ADDR:a\\;b\\;c"}},
      {"base64 comes back as base64",
       "X-BIN;ENCODING=b:AAEC/w==\r\n",
       "1.1",
       {"X-BIN;ENCODING=BASE64:AAEC/w=="},
       {}},
      {"group prefix is kept, with the parameters",
       "item1.X-LABEL;X-P=1:Home\r\n",
       "1.1",
       {"ITEM1.X-LABEL;X-P=1:Home"},
       {}},
      {"quoted-printable keeps its encoding and charset",
       "X-QP;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller=\r\n=3D\r\n",
       "1.0",
       {"X-QP;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:M=FCller=3D"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto note = LoadNote(Note(c.body, c.version));
    // Rebuild without raw: the lines come from the note's fields and its kept items, not from the
    // text that was loaded.
    const std::vector<std::string> lines = Lines(note->SaveToString(true, false));
    for (const std::string& line : c.expected) EXPECT_EQ(quilltest::Count(lines, line), 1) << line;
    for (const std::string& line : c.absent) EXPECT_EQ(quilltest::Count(lines, line), 0) << line;
  }
}

// A line ending in "=" continues on the next one, so "ab=" and "cd" are one value, "abcd". The
// SUMMARY behind it shows that the joining stops at the right line.
TEST(VersitObjectsPreserving, QuotedPrintableSoftBreaksJoinInTheKeptText) {
  auto note = LoadNote(Note("X-QP;ENCODING=QUOTED-PRINTABLE:ab=\r\ncd\r\nSUMMARY:s\r\n", "1.0"));
  ASSERT_EQ(note->ExtraItems->Count(), 1);
  EXPECT_EQ(note->ExtraItems->GetItem(0)->Value, "abcd");
  EXPECT_EQ(note->Summary, "s");
}

TEST(VersitObjectsPreserving, LongKeptValueIsFoldedAndReadsBack) {
  // With its name the property is 407 characters long, so under the bound of 170 checked below it
  // needs at least three lines.
  const std::string value(400, 'v');
  auto note = LoadNote(Note("X-LONG:" + value + "\r\n"));
  const std::string text = note->SaveToString(true, false);
  for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 170u);
  auto again = LoadNote(text);
  ASSERT_EQ(again->ExtraItems->Count(), 1);
  EXPECT_EQ(again->ExtraItems->GetItem(0)->Value, value);
}

// The second text is compared with the first and not with the input, since a rebuild may normalise
// what it read. What has to hold is that its own output no longer changes. The input mixes an
// escaped comma, a quoted parameter value with a semicolon, a structured value and a group prefix,
// which are the places where repeated escaping would show.
TEST(VersitObjectsPreserving, RebuildTwiceGivesTheSameText) {
  auto note = LoadNote(Note(
      "SUMMARY;X-LANG=de:Hi\\, there\r\nX-A;X-B=\"q;r\":1;2\r\nitem2.X-C:z\r\nBODY:b\\nc\r\n"));
  const std::string first = note->SaveToString(true, false);
  auto again = LoadNote(first);
  EXPECT_EQ(again->SaveToString(true, false), first);
  EXPECT_EQ(again->Summary, "Hi, there");
  // The escaped \n of the text is held in the field as CR LF.
  EXPECT_EQ(again->Description, "b\r\nc");
}

// The second argument of FindExtraItem takes the found entry out of the list, the third makes the
// search begin at the front. With X-A=1, X-B=2, X-A=3 the default search gives "3" and the one
// from the front "1". Names are matched by case, so "x-a" finds nothing.
TEST(VersitObjectsPreserving, FindExtraItemScansFromTheEnd) {
  auto note = LoadNote(Note("X-A:1\r\nX-B:2\r\nX-A:3\r\n"));
  ASSERT_EQ(note->ExtraItems->Count(), 3);
  EXPECT_EQ(note->FindExtraItem("X-A", false, false)->Value, "3");
  EXPECT_EQ(note->FindExtraItem("X-A", false, true)->Value, "1");
  EXPECT_EQ(note->FindExtraItem("x-a", false, false), nullptr);
  EXPECT_TRUE(note->RemoveExtraItem("X-A", false));
  ASSERT_EQ(note->ExtraItems->Count(), 2);
  // RemoveExtraItem took the last X-A, leaving 1 and 2. Had it taken the first, index 1 would now
  // hold "3".
  EXPECT_EQ(note->ExtraItems->GetItem(1)->Value, "2");
  // A removed entry stays alive while the caller holds the result.
  core::Ref<TVersitAttribute> removed = note->FindExtraItem("X-A", true, true);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->Value, "1");
  EXPECT_EQ(note->ExtraItems->Count(), 1);
  // Only X-B is left, and a removal that finds no entry returns false.
  EXPECT_FALSE(note->RemoveExtraItem("X-A", true));
}

// Kept parameters live in a list of their own, ExtraParameters, and are tied to their item by its
// name and by a key made from its value. That is how two items of one name can have different
// parameters, and why an edit of a value has to move the key too.
TEST(VersitObjectsPreserving, ParameterKeysFollowTheValue) {
  auto note = LoadNote(Note("X-A;X-P=1:old\r\n"));
  // Taken before the value changes, because ReplaceValueKey needs the old key to find the entries
  // to move.
  const std::string old_key = note->ExtraParameters->GetItem(0)->ValueKey;
  EXPECT_TRUE(note->HasExtraParameter("X-P", "X-A", old_key));
  EXPECT_FALSE(note->HasExtraParameter("X-P", "X-B", old_key));
  // A value changed without moving the key loses its parameter.
  note->ExtraItems->GetItem(0)->Value = "new";
  EXPECT_EQ(quilltest::Count(Lines(note->SaveToString(true, false)), "X-A:new"), 1);
  // The key is the MD5 of the value. The save above left the unmatched parameter in the list, so
  // moving it to the key of "new" is enough to have it written again.
  note->ReplaceValueKey("X-A", old_key, crypto::MD5OfString("new", true));
  EXPECT_EQ(quilltest::Count(Lines(note->SaveToString(true, false)), "X-A;X-P=1:new"), 1);
}

// The field is changed after loading, so the text shows which source a mode used: "SUMMARY:s" can
// only come from the items as read, "SUMMARY:t" only from the field. With raw set, the edit does
// not reach the output.
TEST(VersitObjectsSaving, ModesOfATypedObject) {
  const std::string text = Note("SUMMARY:s\r\nX-A:1\r\n");
  struct Case {
    bool rebuild, raw;
    int summaries;
  };
  // Without Raw a typed object always rebuilds: nothing is written twice.
  for (const Case& c : {Case{true, false, 1}, Case{false, false, 1}, Case{false, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.rebuild) + std::to_string(c.raw));
    auto note = LoadNote(text);
    note->Summary = "t";
    const std::vector<std::string> lines = Lines(note->SaveToString(c.rebuild, c.raw));
    // Old and new are counted together, so a save that wrote both the raw item and the field would
    // give 2.
    EXPECT_EQ(quilltest::Count(lines, "SUMMARY:s") + quilltest::Count(lines, "SUMMARY:t"),
              c.summaries);
    EXPECT_EQ(quilltest::Count(lines, c.raw ? "SUMMARY:s" : "SUMMARY:t"), 1);
    EXPECT_EQ(quilltest::Count(lines, "X-A:1"), 1);
  }
  // Merging encodes the fields over raw items the caller put there.
  auto note = core::MakeRef<TvNote>();
  // AddItem puts an item straight into the content without setting a field. SaveMerged has to keep
  // it and add the SUMMARY made from the field.
  note->AddItem("X-RAW", "r");
  note->Summary = "m";
  streams::TSmartMemoryStream stream;
  note->SaveMerged(stream);
  const std::vector<std::string> lines = Lines(stream.DataString());
  EXPECT_EQ(quilltest::Count(lines, "X-RAW:r"), 1);
  EXPECT_EQ(quilltest::Count(lines, "SUMMARY:m"), 1);
}

TEST(VersitNote, ReadsAndWritesItsFields) {
  auto note = LoadNote(
      Note("SUMMARY:Shopping\r\nBODY:milk\\, eggs\\nbread\r\n"
           "X-ALT-DESC;FMTTYPE=TEXT/HTML:<b>milk</b>\r\nCATEGORIES:Home,Food\r\nUID:u-1\r\n"
           "X-SERVER-UID:s-1\r\nCLASS:PRIVATE\r\nX-DOCUMENT:1\r\nX-REPORT:0\r\n"
           "CREATED:20240102T030405Z\r\nLAST-MODIFIED:20240203T040506Z\r\n"
           "DTSTAMP:20240304T050607Z\r\n"));
  EXPECT_EQ(note->Summary, "Shopping");
  // Both escapes are undone on reading: "\," becomes a plain comma and "\n" becomes CR LF.
  EXPECT_EQ(note->Description, "milk, eggs\r\nbread");
  EXPECT_EQ(note->HTMLDescription, "<b>milk</b>");
  EXPECT_EQ(note->Categories, "Home,Food");
  EXPECT_EQ(note->UID, "u-1");
  EXPECT_EQ(note->ServerUID, "s-1");
  EXPECT_EQ(note->Classification, vcPrivate);
  EXPECT_TRUE(note->IsDocument);
  EXPECT_FALSE(note->IsReport);
  // Dates are compared through their text form, where true asks for the UTC form ending in Z.
  EXPECT_EQ(DateTimeText(note->Created, true), "20240102T030405Z");
  EXPECT_EQ(DateTimeText(note->LastModified, true), "20240203T040506Z");
  EXPECT_EQ(DateTimeText(note->DTStamp, true), "20240304T050607Z");
  // The modelled X- properties are not kept a second time.
  EXPECT_EQ(note->ExtraItems->Count(), 0);

  const std::string text = note->SaveToString(true, false);
  const std::vector<std::string> lines = Lines(text);
  for (const char* line :
       {"X-ALT-DESC;FMTTYPE=TEXT/HTML:<b>milk</b>", "X-DOCUMENT:1", "X-SERVER-UID:s-1",
        "CLASS:PRIVATE", "CATEGORIES:Home,Food", "DTSTAMP:20240304T050607Z"})
    EXPECT_EQ(quilltest::Count(lines, line), 1) << line;
  // A flag is written only when set: the loaded X-REPORT:0 leaves IsReport false, and the rebuilt
  // text has no such line.
  EXPECT_EQ(quilltest::Count(lines, "X-REPORT:0"), 0);

  auto again = LoadNote(text);
  EXPECT_EQ(again->Summary, note->Summary);
  EXPECT_EQ(again->Description, note->Description);
  EXPECT_EQ(again->HTMLDescription, note->HTMLDescription);
  EXPECT_EQ(again->Categories, note->Categories);
  EXPECT_EQ(again->Classification, note->Classification);
  // Exact equality is fair here, since both values are parsed from text that is precise to the
  // second.
  EXPECT_EQ(again->Created, note->Created);
  EXPECT_EQ(again->DTStamp, note->DTStamp);
}

// An alternative text fills HTMLDescription only when its FMTTYPE names HTML, so text/plain and a
// missing type leave it empty. Of the flag values, "1" sets IsDocument while "yes" and "2" do not.
TEST(VersitNote, FlagsAndAlternativesThatDoNotQualify) {
  struct Case {
    std::string body;
    std::string html;
    bool document;
    std::string gone;  // a line that is not written back
  };
  const std::vector<Case> cases = {
      {"X-ALT-DESC;FMTTYPE=text/plain:plain\r\n", "", false, "X-ALT-DESC"},
      {"X-ALT-DESC:no type\r\n", "", false, "X-ALT-DESC"},
      {"X-DOCUMENT:yes\r\n", "", false, "X-DOCUMENT"},
      {"X-DOCUMENT:2\r\n", "", false, "X-DOCUMENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto note = LoadNote(Note(c.body));
    EXPECT_EQ(note->HTMLDescription, c.html);
    EXPECT_EQ(note->IsDocument, c.document);
    // A search in the whole text, not for one line: a modelled property with an unusable value is
    // not passed on as a kept item either.
    EXPECT_EQ(note->SaveToString(true, false).find(c.gone), std::string::npos);
  }
}

TEST(VersitNote, VersionStampAndClass) {
  auto fresh = core::MakeRef<TvNote>();
  // No DTSTAMP is set, so the save takes it from LastModified. It also stores it in the object,
  // which is why DTStamp equals 45000.5 afterwards.
  fresh->LastModified = 45000.5;
  const std::vector<std::string> lines = Lines(fresh->SaveToString(true, false));
  EXPECT_EQ(quilltest::Count(lines, "VERSION:1.1"), 1);
  EXPECT_EQ(quilltest::Count(lines, "CLASS:PUBLIC"), 1);
  EXPECT_EQ(quilltest::Count(lines, "DTSTAMP:" + DateTimeText(45000.5, true)), 1);
  EXPECT_EQ(fresh->DTStamp, 45000.5);

  auto old = core::MakeRef<TvNote>();
  // With the version empty, the format decides what is written: the 7-bit form gives VERSION:1.0.
  old->Content->Version.clear();
  old->Content->Format = vf7bit;
  EXPECT_EQ(quilltest::Count(Lines(old->SaveToString(true, false)), "VERSION:1.0"), 1);

  // VERSION:1.0 selects the 7-bit form, in which a line break goes out
  // quoted-printable; 1.1 escapes it.
  struct Case {
    std::string version;
    TVersitFormat format;
    std::string body_line;
  };
  // The same two-line text gives "a=0D=0Ab" in one form, the CR and LF as hex bytes, and "a\nb"
  // with a backslash escape in the other.
  for (const Case& c : {Case{"1.0", vf7bit, "BODY;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab"},
                        Case{"1.1", vf8bit, "BODY:a\\nb"}}) {
    SCOPED_TRACE(c.version);
    auto note = LoadNote(Note("BODY:x\r\n", c.version));
    EXPECT_EQ(note->Content->Format, c.format);
    note->Description = "a\r\nb";
    EXPECT_EQ(quilltest::Count(Lines(note->SaveToString(true, false)), c.body_line), 1);
  }
  // A class name that is not known falls back to public; the load does not fail.
  EXPECT_EQ(LoadNote(Note("CLASS:secret\r\n"))->Classification, vcPublic);
}

// Clear(true) leaves the summary and the kept items in place, while Clear(false) empties both and
// resets the flags. Attachments survive even Clear(false), so a caller that reuses a note gets rid
// of them only by the next load.
TEST(VersitNote, ClearAndReuse) {
  auto note = LoadNote(
      Note("SUMMARY:s\r\nX-A:1\r\nATTACH;VALUE=URI:http://example.com/a\r\nX-DOCUMENT:1\r\n"));
  ASSERT_EQ(note->Attachments->Count(), 1);
  EXPECT_EQ(note->Attachments->GetItem(0)->GetValue(), "http://example.com/a");
  note->Clear(true);
  EXPECT_EQ(note->Summary, "s");
  EXPECT_EQ(note->ExtraItems->Count(), 1);
  note->Clear(false);
  EXPECT_EQ(note->Summary, "");
  EXPECT_FALSE(note->IsDocument);
  EXPECT_EQ(note->ExtraItems->Count(), 0);
  EXPECT_EQ(note->Attachments->Count(), 1);
  // A second load replaces the attachments and keeps no earlier X- items.
  note->LoadFromString(Note("SUMMARY:t\r\n"));
  EXPECT_EQ(note->Attachments->Count(), 0);
  EXPECT_EQ(note->SaveToString(true, false).find("X-A"), std::string::npos);
}

}  // namespace
