// The enumerations that type the fields of versit objects, the texts that
// stand for them in vCard and iCalendar text, and the lookup that maps a
// text back to its value. vCard and vCalendar.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace versit {

// Transfer encoding of an item's value.
enum TVersitEncoding : uint8_t { veNone, veQuoted, veBase64, vePlain };
// The text form of a block: vf8bit for vCard 3.0/4.0, iCalendar 2.0 and
// vNote 1.1 (backslash escapes), vf7bit for the older forms (quoted-printable).
enum TVersitFormat : uint8_t { vf8bit, vf7bit };
enum TVersitCalendarType : uint8_t { vctEvent, vctToDo, vctJournal, vctFreeBusy };
enum TVersitClass : uint8_t { vcPublic, vcPrivate, vcConfidential };
enum TVersitValue : uint8_t { vtURL, vtBinary };
enum TVersitStatus : uint8_t {
  vsNone,
  vsTENTATIVE,
  vsCONFIRMED,
  vsCANCELLED,
  vsNEEDSACTION,
  vsCOMPLETED,
  vsINPROCESS,
  vsDRAFT,
  vsFINAL,
  vsACCEPTED,
  vsDECLINED,
  vsDELEGATED
};
enum TVersitRole : uint8_t {
  vrNone,
  vrCHAIR,
  vrReqParticipant,
  vrOptParticipant,
  vrNonParticipant,
  vrOrganizer
};
enum TVersitAgent : uint8_t { vaServer, vaClient, vaNone };
enum TVersitFBType : uint8_t { vfbBUSY, vfbFREE, vfbBUSYUNAVAILABLE, vfbBUSYTENTATIVE };
enum TVersitTransp : uint8_t { vtOPAQUE, vtTRANSPARENT };
enum TVersitBusyStatus : uint8_t { vbsNone, vbsOOF, vbsBusy, vbsTentative, vbsFree };
enum TVersitTZTimeType : uint8_t { vttStandard, vttDaylight };
enum TVersitDateType : uint8_t { vdtDate, vdtDateTime, vdtDuration };
enum TVersitAddress : uint8_t { vcNone, vcDOM, vcINTL, vcPOSTAL, vcPARCEL, vcHOME, vcWORK, vcPREF };
enum TVersitURL : uint8_t { vuNone, vuHOME, vuWORK };
enum TVersitPhone : uint8_t {
  vpNone,
  vpPREF,
  vpWORK,
  vpHOME,
  vpVOICE,
  vpFAX,
  vpMSG,
  vpCELL,
  vpPAGER,
  vpBBS,
  vpMODEM,
  vpCAR,
  vpISDN,
  vpVIDEO,
  vpPCS,
  vpXRADIO,
  vpXHEARING,
  vpXTELEX,
  vpXCALLBACK,
  vpXASSISTANT
};
enum TVersitEmail : uint8_t {
  vemNone,
  veINTERNET,
  veAOL,
  veAppleLink,
  veATTMail,
  veCIS,
  veeWorld,
  veIBMMail,
  veMCIMail,
  vePOWERSHARE,
  vePRODIGY,
  veTLX,
  veX400,
  vePREF
};
enum TVersitIM : uint8_t {
  vimNone,
  vimPERSONAL,
  vimBUSINESS,
  vimHOME,
  vimWORK,
  vimMOBILE,
  vimPREF
};
enum TVersitKind : uint8_t { vkIndividual, vkGroup, vkOrg };
// rtMonthPosition: monthly on a day of the month; rtMonthDaily: monthly on
// the Instance-th weekday; rtYearMonthly: yearly on a day of a month;
// rtYearDaily: yearly on the Instance-th weekday of a month.
enum TRecurrenceType : uint8_t {
  rtNone,
  rtDaily,
  rtWeekly,
  rtMonthPosition,
  rtMonthDaily,
  rtYearMonthly,
  rtYearDaily
};
enum TAlarmAction : uint8_t { aaAudio, aaDisplay, aaEmail, aaProcedure, aaNone };
enum TvTimeFormat : uint8_t { tfUTC, tfFloating, tfTZ };
enum TvtHelperTimeFormat : uint8_t { htfUTC, htfFloating, htfTZ };

// Sets of the type enumerations: bit n stands for value n.
using TVersitPhoneSet = uint32_t;
using TVersitAddressSet = uint32_t;
using TVersitURLSet = uint32_t;
using TVersitEmailSet = uint16_t;
using TVersitIMSet = uint32_t;

// The texts of the enumerations, indexed by value; "" marks a value without
// text, which no lookup finds.
inline constexpr std::string_view VersitCalendarTypeTexts[] = {"VEVENT", "VTODO", "VJOURNAL",
                                                               "VFREEBUSY"};
inline constexpr std::string_view VersitClassTexts[] = {"PUBLIC", "PRIVATE", "CONFIDENTIAL"};
inline constexpr std::string_view VersitStatusTexts[] = {
    "",           "TENTATIVE", "CONFIRMED", "CANCELLED", "NEEDS-ACTION", "COMPLETED",
    "IN-PROCESS", "DRAFT",     "FINAL",     "ACCEPTED",  "DECLINED",     "DELEGATED"};
inline constexpr std::string_view VersitRoleTexts[] = {
    "", "CHAIR", "REQ-PARTICIPANT", "OPT-PARTICIPANT", "NON-PARTICIPANT", "ORGANIZER"};
inline constexpr std::string_view VersitAgentTexts[] = {"SERVER", "CLIENT", "NONE"};
inline constexpr std::string_view VersitFBTypeTexts[] = {"BUSY", "FREE", "BUSY-UNAVAILABLE",
                                                         "BUSY-TENTATIVE"};
inline constexpr std::string_view VersitTranspTexts[] = {"OPAQUE", "TRANSPARENT"};
inline constexpr std::string_view VersitBusyStatusTexts[] = {"", "oof", "busy", "tentative",
                                                             "free"};
inline constexpr std::string_view VersitAddressTexts[] = {"",       "DOM",  "INTL", "POSTAL",
                                                          "PARCEL", "HOME", "WORK", "PREF"};
inline constexpr std::string_view VersitURLTexts[] = {"", "HOME", "WORK"};
inline constexpr std::string_view VersitPhoneTexts[] = {
    "",     "PREF",    "WORK",      "HOME",    "VOICE",      "FAX",        "MSG",
    "CELL", "PAGER",   "BBS",       "MODEM",   "CAR",        "ISDN",       "VIDEO",
    "PCS",  "X-RADIO", "X-HEARING", "X-TELEX", "X-CALLBACK", "X-ASSISTANT"};
inline constexpr std::string_view VersitEmailTexts[] = {
    "",        "INTERNET", "AOL",        "AppleLink", "ATTMail", "CIS",  "World",
    "IBMMail", "MCIMail",  "POWERSHARE", "PRODIGY",   "TLX",     "X400", "PREF"};
inline constexpr std::string_view VersitIMTexts[] = {"",     "PERSONAL", "BUSINESS", "HOME",
                                                     "WORK", "MOBILE",   "PREF"};
inline constexpr std::string_view VersitKindTexts[] = {"individual", "group", "org"};
inline constexpr std::string_view AlarmActionTexts[] = {"AUDIO", "DISPLAY", "EMAIL", "PROCEDURE",
                                                        ""};

// The index of Text among Table[0..HighIndex], compared ASCII
// case-insensitively (entries without text never match); 0 when absent.
// Found tells whether it was there. A HighIndex past the table's end is
// taken as its last index.
int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                    std::string_view Text, bool& Found);
// The same without the Found answer.
int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                    std::string_view Text);

}  // namespace versit
