// Attendees, attachments, alarms, free/busy periods, names, categories and
// the phone and address lookups.
#include <gtest/gtest.h>

#include <string>

#include "system/DateUtils.h"
#include "versit/VersitTypes.h"

namespace {

using namespace versit;

// Gives a count of days with the clock time as its fraction, so that durations can be added and
// subtracted directly.
core::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
  return sys::EncodeDate(Year, Month, Day) + sys::EncodeTime(Hour, Minute, 0, 0);
}

// One minute as a fraction of a day, the unit of triggers and periods.
constexpr double Minute = 1.0 / 1440;

// The items belong to the parser returned here, so a caller that keeps an item pointer must keep
// the parser too.
core::Ref<TVersitParser> Load(const std::string& Text) {
  auto parser = core::MakeRef<TVersitParser>();
  parser->LoadFromString(Text);
  return parser;
}

TEST(VersitValues, AttendeeWrittenWithItsParameters) {
  auto parser = core::MakeRef<TVersitParser>();
  parser->Content->ObjectType = "VEVENT";
  auto attendee = core::MakeRef<TvAttendee>();
  attendee->Email = "jdoe@example.com";
  attendee->Name = "Doe, John";
  attendee->Role = vrReqParticipant;
  attendee->RSVP = true;
  attendee->Status = vsNEEDSACTION;
  attendee->Agent = vaClient;
  attendee->SentBy = "boss@example.com";
  AttendeeToItem(*parser, *attendee);
  const std::string text = parser->SaveToString(false, false);
  // The name is quoted because a bare comma would split the parameter into two values. Both
  // addresses gain a mailto: prefix that the attendee's own fields do not have.
  EXPECT_NE(text.find("ATTENDEE;CN=\"Doe, John\";ROLE=REQ-PARTICIPANT;RSVP=TRUE;"
                      "PARTSTAT=NEEDS-ACTION;SCHEDULE-AGENT=CLIENT;"
                      "SENT-BY=\"mailto:boss@example.com\":mailto:jdoe@example.com"),
            std::string::npos)
      << text;
  // The parser made by Load lives to the end of this statement, long enough for the attendee to be
  // read from its item.
  auto back = ItemToAttendee(*Load(text)->FindItem("ATTENDEE"));
  EXPECT_EQ(back->Email, "jdoe@example.com");
  EXPECT_EQ(back->Name, "Doe, John");
  EXPECT_EQ(back->Role, vrReqParticipant);
  EXPECT_TRUE(back->RSVP);
  EXPECT_EQ(back->Status, vsNEEDSACTION);
  EXPECT_EQ(back->Agent, vaClient);
  EXPECT_EQ(back->SentBy, "boss@example.com");
}

TEST(VersitValues, AttendeesRead) {
  // An absent SCHEDULE-AGENT means the server, but an unknown one such as X-FOO means none. An
  // unknown role reads like a missing one. Addresses lose the mailto: prefix, in capitals too, and
  // come back in lower case.
  const struct {
    const char* Line;
    const char* Email;
    TVersitRole Role;
    TVersitStatus Status;
    bool RSVP;
    TVersitAgent Agent;
  } cases[] = {
      // RFC 5545 section 3.8.4.1.
      {"ATTENDEE;MEMBER=\"mailto:DEV-GROUP@example.com\":mailto:joecool@example.com",
       "joecool@example.com", vrNone, vsNone, false, vaServer},
      {"ATTENDEE;DELEGATED-FROM=\"mailto:immud@example.com\":mailto:ildoit@example.com",
       "ildoit@example.com", vrNone, vsNone, false, vaServer},
      {"ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=TENTATIVE;CN=Henry Cabot:mailto:hcabot@"
       "example.com",
       "hcabot@example.com", vrReqParticipant, vsTENTATIVE, false, vaServer},
      {"ATTENDEE;ROLE=NON-PARTICIPANT;PARTSTAT=DELEGATED;DELEGATED-TO=\"mailto:hcabot@"
       "example.com\";CN=The Big Cheese:mailto:iamboss@example.com",
       "iamboss@example.com", vrNonParticipant, vsDELEGATED, false, vaServer},
      {"ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Jane Doe:mailto:jdoe@example.com",
       "jdoe@example.com", vrReqParticipant, vsACCEPTED, false, vaServer},
      {"ATTENDEE;RSVP=TRUE:MAILTO:Jane.Doe@Example.COM", "jane.doe@example.com", vrNone, vsNone,
       true, vaServer},
      // Enumerated values compare without case.
      {"ATTENDEE;RSVP=true;role=chair;PARTSTAT=accepted:mailto:a@b.c", "a@b.c", vrCHAIR, vsACCEPTED,
       true, vaServer},
      {"ATTENDEE;SCHEDULE-AGENT=X-FOO:mailto:a@b.c", "a@b.c", vrNone, vsNone, false, vaNone},
      {"ATTENDEE;SCHEDULE-AGENT=none;ROLE=X-UNKNOWN:mailto:a@b.c", "a@b.c", vrNone, vsNone, false,
       vaNone},
      {"ATTENDEE;SCHEDULE-AGENT=Client:mailto:a@b.c", "a@b.c", vrNone, vsNone, false, vaClient},
  };
  for (const auto& c : cases) {
    auto parser = Load(std::string("BEGIN:VEVENT\r\n") + c.Line + "\r\nEND:VEVENT\r\n");
    TVersitItem* item = parser->FindItem("ATTENDEE");
    // The item is dereferenced next, so a line that was not recognised must stop the test here.
    ASSERT_NE(item, nullptr) << c.Line;
    auto attendee = ItemToAttendee(*item);
    EXPECT_EQ(attendee->Email, c.Email) << c.Line;
    EXPECT_EQ(attendee->Role, c.Role) << c.Line;
    EXPECT_EQ(attendee->Status, c.Status) << c.Line;
    EXPECT_EQ(attendee->RSVP, c.RSVP) << c.Line;
    EXPECT_EQ(attendee->Agent, c.Agent) << c.Line;
  }
}

TEST(VersitValues, AttachmentsBothWays) {
  auto parser = core::MakeRef<TVersitParser>();
  // An attachment without data adds no item, so a caller must expect a null result.
  auto empty = core::MakeRef<TvAttachment>();
  EXPECT_EQ(AttachmentToItem(*parser, *empty), nullptr);
  EXPECT_EQ(parser->Content->Items->Count(), 0);

  auto file = core::MakeRef<TvAttachment>();
  // The length is given because the data holds a zero byte; without it the string would end after
  // PNG.
  file->Data = std::string("\x89PNG\0data", 9);
  file->ValueType = vtBinary;
  file->FileName = "a.png";
  file->Size = 9;
  file->MimeType = "image/png";
  TVersitItem* item = AttachmentToItem(*parser, *file);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Encoding, veBase64);
  // The item is Base64 in the text, yet GetValue returns the decoded bytes on both sides.
  EXPECT_EQ(item->GetValue(), file->GetValue());
  auto back = core::MakeRef<TvAttachment>();
  ItemToAttachment(*item, *back);
  EXPECT_EQ(back->ValueType, vtBinary);
  EXPECT_EQ(back->FileName, "a.png");
  EXPECT_EQ(back->Size, 9);
  EXPECT_EQ(back->MimeType, "image/png");
  EXPECT_EQ(back->GetValue(), std::string("\x89PNG\0data", 9));
  // Once the attachment has been read, the item holds no stream of its own.
  EXPECT_EQ(item->Stream, nullptr);

  // An X-SIZE that is no number gives size 0 without spoiling the rest, and a value without an
  // encoding is taken as a link.
  auto url = Load(
      "BEGIN:VEVENT\r\nATTACH;X-ORACLE-FILENAME=r.doc;X-SIZE=x:http://example.com/r.doc\r\n"
      "END:VEVENT\r\n");
  auto link = core::MakeRef<TvAttachment>();
  ItemToAttachment(*url->FindItem("ATTACH"), *link);
  EXPECT_EQ(link->ValueType, vtURL);
  EXPECT_EQ(link->FileName, "r.doc");
  EXPECT_EQ(link->Size, 0);
  EXPECT_EQ(link->GetValue(), "http://example.com/r.doc");
}

TEST(VersitValues, ICalendarAlarms) {
  auto alarm = core::MakeRef<TvAlarm>();
  alarm->Action = aaEmail;
  alarm->Description = "Wake up";
  alarm->Trigger = -15 * Minute;
  alarm->Target = "me@example.com";
  alarm->LastAck = At(2024, 3, 10, 8, 30);
  const std::string event = AlarmToText(*alarm, vf8bit, false, 0);
  // The text starts with VALARM and has neither BEGIN: before it nor a line end after it. That is
  // why BEGIN: is put in front when it is read back below.
  EXPECT_EQ(event,
            "VALARM\r\nDESCRIPTION:Wake up\r\nACTION:EMAIL\r\nTRIGGER;VALUE=DURATION:-PT15M\r\n"
            "X-MOZ-LASTACK:20240310T083000Z\r\nATTENDEE:mailto:me@example.com\r\nEND:VALARM");
  // The third argument ties the trigger to the end instead of the start.
  EXPECT_NE(AlarmToText(*alarm, vf8bit, true, 0).find("TRIGGER;VALUE=DURATION;RELATED=END:"),
            std::string::npos);
  auto back = TextToAlarm("BEGIN:" + event, vf8bit, "", false, 0, 0);
  EXPECT_EQ(back->Action, aaEmail);
  EXPECT_EQ(back->Description, "Wake up");
  EXPECT_NEAR(back->Trigger, -15 * Minute, 1e-9);
  EXPECT_EQ(back->Target, "me@example.com");
  EXPECT_NEAR(back->LastAck, At(2024, 3, 10, 8, 30), 1e-9);

  // These two serve as start and end for events, and in exchanged roles for tasks.
  const core::TDateTime ten = At(2024, 3, 10, 10), eleven = At(2024, 3, 10, 11);
  const std::string endRelated =
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=end:-PT15M\r\nEND:VALARM\r\n";
  // An event's trigger is turned into a distance from its start: 15 minutes before 11:00 is 10:45,
  // 45 minutes after 10:00. A task's trigger becomes an absolute time, 10:45 from the due date or
  // 09:45 from the start date. With the start date missing, the task's trigger stays relative at
  // minus 15 minutes. A trigger given as a date and time is kept as it is.
  const struct {
    const char* Text;
    bool IsTask;
    core::TDateTime Start, End;
    double Trigger;
  } triggers[] = {
      {endRelated.c_str(), false, ten, eleven, 45 * Minute},
      // A task passes its due date first and its start date second.
      {endRelated.c_str(), true, eleven, ten, eleven - 15 * Minute},
      {endRelated.c_str(), true, eleven, 0, -15 * Minute},
      {"BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n", true, eleven, ten, ten - 15 * Minute},
      // RFC 5545 section 3.6.6.
      {"BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME:19970317T133000Z\r\nACTION:AUDIO\r\n"
       "REPEAT:4\r\nDURATION:PT15M\r\nATTACH;FMTTYPE=audio/basic:ftp://example.com/pub/"
       "sounds/bell-01.aud\r\nEND:VALARM\r\n",
       false, ten, eleven, At(1997, 3, 17, 13, 30)},
  };
  for (const auto& t : triggers) {
    // The tolerance is needed because the times are sums of binary fractions of a day.
    auto read = TextToAlarm(t.Text, vf8bit, "", t.IsTask, t.Start, t.End);
    EXPECT_NEAR(read->Trigger, t.Trigger, 1e-9) << t.Text;
  }
  // A missing action gives none, an unknown one such as SPEAK gives audio, and case does not
  // matter.
  const struct {
    const char* Action;
    TAlarmAction Expected;
  } actions[] = {{"", aaNone}, {"ACTION:SPEAK\r\n", aaAudio}, {"ACTION:display\r\n", aaDisplay}};
  for (const auto& a : actions) {
    const std::string text = std::string("BEGIN:VALARM\r\n") + a.Action + "END:VALARM\r\n";
    EXPECT_EQ(TextToAlarm(text, vf8bit, "", false, 0, 0)->Action, a.Expected) << a.Action;
  }
  // Index 4 is the audio alarm, whose ATTACH address becomes the target; reordering the table
  // would break this line.
  auto audio = TextToAlarm(triggers[4].Text, vf8bit, "", false, 0, 0);
  EXPECT_EQ(audio->Target, "ftp://example.com/pub/sounds/bell-01.aud");
  auto late = TextToAlarm("BEGIN:VALARM\r\nX-MOZ-LASTACK:20400101T000000Z\r\nEND:VALARM\r\n",
                          vf8bit, "", false, 0, 0);
  // A later acknowledgement is cut to 19 January 2038, the day on which a signed 32-bit count of
  // Unix seconds runs out.
  EXPECT_EQ(late->LastAck, At(2038, 1, 19));
}

TEST(VersitValues, VCalendarAlarms) {
  auto alarm = core::MakeRef<TvAlarm>();
  alarm->Trigger = -15 * Minute;
  const core::TDateTime ten = At(2024, 3, 10, 10);
  // The old form has no relative trigger, so it is worked out from the reference time: 10:00 less
  // 15 minutes is 09:45.
  EXPECT_EQ(AlarmToText(*alarm, vf7bit, false, ten), "20240310T094500Z");
  // The sign of the reference makes no difference to the result.
  EXPECT_EQ(AlarmToText(*alarm, vf7bit, false, -ten), "20240310T094500Z");
  // A relative trigger needs a reference; an absolute one stands alone.
  EXPECT_EQ(AlarmToText(*alarm, vf7bit, false, 0), "");
  // A value this large is a date and not a distance: day 45000 is 15 March 2023. The reference is
  // then ignored.
  alarm->Trigger = 45000;
  EXPECT_EQ(AlarmToText(*alarm, vf7bit, false, ten), "20230315T000000Z");

  // The alarm time is the first of the fields split by semicolons, and it is turned back into a
  // distance from the start. The kind of alarm comes from the property name passed in, not from
  // the text.
  auto read = TextToAlarm("20240310T094500Z;PT5M;2;Wake up", vf7bit, "DALARM", false, ten, 0);
  EXPECT_EQ(read->Action, aaDisplay);
  EXPECT_NEAR(read->Trigger, -15 * Minute, 1e-9);
  EXPECT_EQ(TextToAlarm("20240310T094500Z", vf7bit, "AALARM", false, ten, 0)->Action, aaAudio);
  // A date without a time means midnight, ten hours before the start at 10:00.
  EXPECT_NEAR(TextToAlarm("20240310", vf7bit, "AALARM", false, ten, 0)->Trigger, -10.0 / 24, 1e-9);
  // The property name is compared with case, unlike the ACTION values above.
  EXPECT_EQ(TextToAlarm("20240310T094500Z", vf7bit, "aalarm", false, ten, 0)->Action, aaNone);
  // With no start to measure from, the time stays absolute.
  auto absolute = TextToAlarm("20230315T000000Z", vf7bit, "AALARM", false, 0, 0);
  EXPECT_EQ(absolute->Trigger, 45000);
  // An alarm time far from the start stays the absolute time.
  auto far = TextToAlarm("20500101T000000Z", vf7bit, "AALARM", false, ten, 0);
  EXPECT_EQ(far->Trigger, At(2050, 1, 1));
  // The absolute time survives being written again, even with a reference at hand.
  EXPECT_EQ(AlarmToText(*far, vf7bit, false, ten), "20500101T000000Z");
}

TEST(VersitValues, FreeBusyPeriods) {
  // Only the first period of a list is read. A duration is added to the start, so 16:00 with
  // PT8H30M ends at 00:30 on the next day. Spaces around the times are ignored, and a missing end
  // or an empty text gives 0.
  const struct {
    const char* Text;
    core::TDateTime Start, End;
  } cases[] = {
      // RFC 5545 section 3.8.2.6.
      {"19970308T160000Z/PT8H30M", At(1997, 3, 8, 16), At(1997, 3, 9, 0, 30)},
      {"19970308T160000Z/PT3H,19970308T200000Z/PT1H", At(1997, 3, 8, 16), At(1997, 3, 8, 19)},
      {"19970308T160000Z/19970308T190000Z", At(1997, 3, 8, 16), At(1997, 3, 8, 19)},
      {" 19970308T160000Z / 19970308T190000Z ", At(1997, 3, 8, 16), At(1997, 3, 8, 19)},
      {"19970308T160000Z", At(1997, 3, 8, 16), 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    auto period = TextToFreeBusy(c.Text);
    EXPECT_NEAR(period->StartTime, c.Start, 1e-9) << c.Text;
    EXPECT_NEAR(period->EndTime, c.End, 1e-9) << c.Text;
  }
  // The end is written as a time even when the source had a duration.
  EXPECT_EQ(FreeBusyToText(*TextToFreeBusy("19970308T160000Z/PT8H30M")),
            "19970308T160000Z/19970309T003000Z");
}

TEST(VersitValues, NamesByPosition) {
  // The place alone decides what a component is. In Doe;John,Paul;Dr. the title stands third and
  // is therefore an additional name, not a prefix. Commas stay in the text, and components missing
  // at the end are empty.
  const struct {
    const char* Value;
    const char* Family;
    const char* Given;
    const char* Additional;
    const char* Prefix;
    const char* Suffix;
  } cases[] = {
      // RFC 6350 section 6.2.2.
      {"Public;John;Quinlan;Mr.;Esq.", "Public", "John", "Quinlan", "Mr.", "Esq."},
      {"Public;John;Quinlan;Mr.", "Public", "John", "Quinlan", "Mr.", ""},
      {"Stevenson;John;Philip,Paul;Dr.;Jr.,M.D.,A.C.P.", "Stevenson", "John", "Philip,Paul", "Dr.",
       "Jr.,M.D.,A.C.P."},
      {"Doe;John,Paul;Dr.", "Doe", "John,Paul", "Dr.", "", ""},
      {"Doe", "Doe", "", "", "", ""},
  };
  // The same results are expected from both versions of the card.
  for (const char* version : {"3.0", "4.0"}) {
    for (const auto& c : cases) {
      auto parser = Load(std::string("BEGIN:VCARD\r\nVERSION:") + version + "\r\nN:" + c.Value +
                         "\r\nEND:VCARD\r\n");
      auto name = ItemToName(parser->FindItem("N"));
      EXPECT_EQ(name->FamilyName, c.Family) << c.Value;
      EXPECT_EQ(name->GivenName, c.Given) << c.Value;
      EXPECT_EQ(name->AdditionalNames, c.Additional) << c.Value;
      EXPECT_EQ(name->Prefix, c.Prefix) << c.Value;
      EXPECT_EQ(name->Suffix, c.Suffix) << c.Value;
    }
  }
  // A null item still gives a name object, with empty fields, so callers need no check of their
  // own.
  EXPECT_EQ(ItemToName(nullptr)->FamilyName, "");

  auto parser = core::MakeRef<TVersitParser>();
  parser->Content->ObjectType = "VCARD";
  auto name = core::MakeRef<TvCardName>();
  // The semicolon belongs to the name. It must be escaped when written, or X would be read back as
  // the given name.
  name->FamilyName = "Doe;X";
  name->GivenName = "John";
  TVersitMultiItem* item = NameToItem(*name, *parser);
  EXPECT_EQ(item->GetValue(), "Doe\\;X;John;;;");
  auto back = ItemToName(item);
  EXPECT_EQ(back->FamilyName, "Doe;X");
  EXPECT_EQ(back->GivenName, "John");
  auto blank = core::MakeRef<TvCardName>();
  // A blank name still has its four separators, since readers go by position.
  EXPECT_EQ(NameToItem(*blank, *parser)->GetValue(), ";;;;");
  // NameToItem adds a new item on each call and does not replace the earlier N.
  EXPECT_EQ(parser->Content->Items->Count(), 2);
}

TEST(VersitValues, SevenBitNamesAndCategories) {
  auto parser = core::MakeRef<TVersitParser>();
  parser->Content->Format = vf7bit;
  parser->Content->ObjectType = "VCARD";
  auto name = core::MakeRef<TvCardName>();
  // One letter outside ASCII is enough to require the charset and the encoding in the 7-bit form.
  name->FamilyName = "M\xC3\xBCller";
  name->GivenName = "Jan";
  TVersitItem* n = NameToItem(*name, *parser);
  EXPECT_EQ(GetParameter(n, "CHARSET"), "UTF-8");
  EXPECT_EQ(GetParameter(n, "ENCODING"), "QUOTED-PRINTABLE");

  // The entries are trimmed and the blank one is dropped. A semicolon within an entry is escaped,
  // while the commas between entries stay bare.
  TVersitItem* categories = CategoriesToItem(" Work , ,caf\xC3\xA9,a;b ", *parser);
  ASSERT_NE(categories, nullptr);
  // The value already holds the encoded text, as =C3=A9 shows. The item itself is therefore plain,
  // and the encoding is named only by the parameter.
  EXPECT_EQ(categories->Encoding, vePlain);
  EXPECT_EQ(categories->Value, "Work,caf=C3=A9,a\\;b");
  EXPECT_EQ(GetParameter(categories, "ENCODING"), "QUOTED-PRINTABLE");
  // Without categories no item is made.
  EXPECT_EQ(CategoriesToItem("", *parser), nullptr);

  // A parser left at its default format takes the same list without encoding, so the item needs no
  // parameters.
  auto modern = core::MakeRef<TVersitParser>();
  TVersitItem* plain = CategoriesToItem("Work, a,b;c", *modern);
  EXPECT_EQ(plain->Value, "Work,a,b\\;c");
  EXPECT_EQ(plain->Params->Count(), 0);
}

TEST(VersitValues, AttributesAndTypeLookups) {
  auto list = core::MakeRef<TVersitAttributeList>();
  // The returned attribute is the very one in the list and can still be changed through the
  // pointer.
  TVersitAttribute* kept = AddAttribute(*list, "X-A", "1", "TEL", "abc", 2);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->GetItem(0), kept);
  EXPECT_EQ(kept->ItemName, "TEL");
  EXPECT_EQ(kept->ValueKey, "abc");
  EXPECT_EQ(kept->Kind, 2);
  // A plain parameter list leaves freeing to its owner.
  list->ClearAndFree();

  auto phones = core::MakeRef<TvCardPhoneList>();
  // Returns the phone just added, so that the searches below can be checked by identity and not by
  // content.
  const auto add = [&](std::initializer_list<TVersitPhone> Types) {
    TvCardPhone* phone = core::New<TvCardPhone>();
    for (TVersitPhone t : Types) phone->SetType(t, true);
    phones->Add(phone);
    return phone;
  };
  TvCardPhone* homeVoice = add({vpHOME, vpVOICE});
  TvCardPhone* homeFax = add({vpHOME, vpFAX});
  // A set has one bit for each type, at the position of its enum value, so sets are joined with a
  // bitwise or.
  const TVersitPhoneSet home = 1u << vpHOME, fax = 1u << vpFAX;
  // A loose search takes the first phone that has the wanted types, whatever others it has.
  EXPECT_EQ(FindPhone(*phones, home, false, 0), homeVoice);
  // An exact search allows no further types, and both phones have one besides HOME.
  EXPECT_EQ(FindPhone(*phones, home, true, 0), nullptr);
  EXPECT_EQ(FindPhone(*phones, home | fax, true, 0), homeFax);
  // The last argument lists types the phone must not have; it rules out the voice number, so the
  // fax is found.
  EXPECT_EQ(FindPhone(*phones, home, false, 1u << vpVOICE), homeFax);
  EXPECT_EQ(FindPhone(*phones, 1u << vpCELL, false, 0), nullptr);

  auto addresses = core::MakeRef<TvCardAddressList>();
  TvCardAddress* work = core::New<TvCardAddress>();
  work->SetType(vcWORK, true);
  addresses->Add(work);
  // The exact search succeeds because WORK is the only type set; the address lookup takes the same
  // arguments as the phone lookup.
  EXPECT_EQ(FindAddress(*addresses, 1u << vcWORK, true, 0), work);
  EXPECT_EQ(FindAddress(*addresses, 1u << vcHOME, false, 0), nullptr);
}

}  // namespace
