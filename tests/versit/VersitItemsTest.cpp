// Items, multi-valued items and the value classes.
#include <gtest/gtest.h>

#include <string>

#include "streams/StreamTools.h"
#include "versit/VersitTypes.h"

namespace {

using namespace versit;

// Builds items and value objects directly, without parsing any text, and checks how they join,
// copy and reset their content. A multi-valued item takes plain parts by index and gives back one
// escaped, joined value. Assign, Clear and Reset work in place on an object that already exists.
TEST(VersitItems, MultiItemPartsAreEscapedAndJoined) {
  auto parser = core::MakeRef<TVersitParser>();
  auto item = core::MakeRef<TVersitMultiItem>(parser.get());
  item->SetPart(0, "a;b");
  item->SetPart(1, "plain");
  EXPECT_EQ(item->GetValue(), "a\\;b;plain");
  EXPECT_EQ(item->GetWriteValue(), item->GetValue());
  auto three = core::MakeRef<TVersitMultiItem>(parser.get());
  three->SetPart(0, "x");
  // Part 1 was never set, so it becomes an empty part and later parts keep their position. Setting
  // only part 3 below gives a count of 4 for the same reason.
  three->SetPart(2, "z");
  EXPECT_EQ(three->GetValue(), "x;;z");
  auto empty = core::MakeRef<TVersitMultiItem>(parser.get());
  empty->SetPart(3, "d");
  EXPECT_EQ(empty->Parts.Count(), 4);
  EXPECT_EQ(empty->GetPart(0), "");
  EXPECT_EQ(empty->GetPart(3), "d");
  EXPECT_EQ(empty->GetPart(9), "");
  // A long multi-value is never folded.
  auto wide = core::MakeRef<TVersitMultiItem>(parser.get());
  wide->SetPart(0, std::string(400, 'w'));
  EXPECT_EQ(wide->GetWriteValue().find("\r\n"), std::string::npos);
}

TEST(VersitItems, AttachmentStreamAndData) {
  auto attachment = core::MakeRef<TvAttachment>();
  attachment->Data = "content";
  attachment->MimeType = "image/png";
  attachment->FileName = "a.png";
  // GetStream moves the content out of Data into a stream: Data turns empty, yet HasData and
  // GetValue still see the content. SetValue then drops the stream, so this pointer is not used
  // after that call.
  core::TStream* stream = attachment->GetStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(streams::TStreamTools::StreamToString(stream), "content");
  EXPECT_EQ(attachment->Data, "");
  EXPECT_TRUE(attachment->HasData());
  EXPECT_EQ(attachment->GetValue(), "content");
  attachment->SetValue("other");
  EXPECT_EQ(attachment->Stream, nullptr);
  // Clear empties FileName but leaves Data and MimeType alone.
  attachment->Clear();
  EXPECT_EQ(attachment->Data, "other");
  EXPECT_EQ(attachment->MimeType, "image/png");
  EXPECT_EQ(attachment->FileName, "");
  auto org = core::MakeRef<TvCardOrg>();
  org->Name = "n";
  org->Logo->FileName = "logo";
  org->Logo->Data = "kept";
  org->Clear();
  EXPECT_EQ(org->Name, "");
  EXPECT_EQ(org->Logo->FileName, "");
  EXPECT_EQ(org->Logo->Data, "kept");
}

TEST(VersitItems, TypeSetsAndCopies) {
  auto phone = core::MakeRef<TvCardPhone>();
  phone->SetType(vpXASSISTANT, true);
  phone->SetType(vpHOME, true);
  EXPECT_TRUE(phone->HasType(vpXASSISTANT));
  EXPECT_TRUE(phone->HasType(vpHOME));
  EXPECT_FALSE(phone->HasType(vpWORK));
  EXPECT_EQ(phone->Types, (1u << vpXASSISTANT) | (1u << vpHOME));
  phone->SetType(vpHOME, false);
  EXPECT_EQ(phone->Types, 1u << vpXASSISTANT);
  auto email = core::MakeRef<TvCardEmail>();
  email->SetType(vePREF, true);
  EXPECT_TRUE(email->HasType(vePREF));

  auto rule = core::MakeRef<TvRecurrence>();
  rule->RecurrenceType = rtDaily;
  rule->DayOfMonth = 3;
  rule->Until = 45000.5;
  auto copy = core::MakeRef<TvRecurrence>();
  copy->Assign(*rule);
  EXPECT_EQ(copy->KeyText(), rule->KeyText());
  // Type 1, day of month 3 and, in ninth place, the end value. The literal is needed because a
  // field missing from KeyText would be missing on both sides of the comparison above.
  EXPECT_EQ(copy->KeyText(), "1;3;0;0;0;0;0;0;45000.5;0");
  copy->Reset();
  EXPECT_EQ(copy->KeyText(), "0;0;0;0;0;0;0;0;0;0");

  auto zone = core::MakeRef<TvTimeZone>();
  zone->TZID = "Europe/Berlin";
  // One hour as a fraction of a day. Standard and its Recurrence exist from construction, so
  // nothing is created here.
  zone->Standard->OffsetTo = 1.0 / 24;
  zone->Standard->Recurrence->Occurrences = 2;
  auto zone_copy = core::MakeRef<TvTimeZone>();
  zone_copy->Assign(*zone);
  EXPECT_EQ(zone_copy->TZID, "Europe/Berlin");
  EXPECT_EQ(zone_copy->Standard->KeyText(), zone->Standard->KeyText());
  // The rule is copied, not shared.
  EXPECT_NE(zone_copy->Standard->Recurrence.get(), zone->Standard->Recurrence.get());

  auto attendee = core::MakeRef<TvAttendee>();
  attendee->Email = "a@b";
  attendee->Role = vrCHAIR;
  attendee->RSVP = true;
  auto other = core::MakeRef<TvAttendee>();
  other->Assign(*attendee);
  EXPECT_EQ(other->Email, "a@b");
  EXPECT_EQ(other->Role, vrCHAIR);
  EXPECT_TRUE(other->RSVP);
}

TEST(VersitItems, URLListText) {
  auto urls = core::MakeRef<TvCardURLList>();
  // Splits at each semicolon and trims blanks, so the closing separator yields a third, empty
  // entry. That entry adds no trailing blank to the joined text below.
  urls->SetText(" http://a ; http://b;", ";");
  ASSERT_EQ(urls->Count(), 3);
  EXPECT_EQ(urls->GetItem(0)->Address, "http://a");
  EXPECT_EQ(urls->GetItem(1)->Address, "http://b");
  EXPECT_EQ(urls->GetText(" "), "http://a http://b");
  // Setting a text replaces the old entries, and an empty text gives none rather than one empty
  // entry.
  urls->SetText("", ";");
  EXPECT_EQ(urls->Count(), 0);
}

}  // namespace
