// The vCard object: one VCARD block of version 2.1 (the 7-bit form), 3.0 or
// 4.0 as typed fields (names, phones, addresses, mail and chat addresses,
// web addresses, organisation, photo, dates and texts), written back in the
// form its version selects. vCard and vCalendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "versit/VersitObjects.h"

namespace versit {

class TvCard : public TXVersitParser {
 public:
  QUILL_CLASS_NAME(TvCard)

  // Empty fields, version "3.0"; a VERSION below 3.0 (2.1) reads and writes
  // the 7-bit form.
  TvCard();

  // N, ADR and ORG (also behind a group prefix) are multi-valued items.
  core::Ref<TVersitItem> CreateItem(std::string_view Name) override;
  void EncodeProperties(bool ItemsCleared) override;
  void DecodeProperties() override;
  // Unless ItemsOnly, resets every field but Categories; the photo and the
  // logo lose their content, type and size too.
  void Clear(bool ItemsOnly) override;

  // Appends a phone; Type joins its set unless it is vpNone.
  TvCardPhone* AddPhone(std::string_view Number, TVersitPhone Type);
  // The number of the first phone whose types hold all of Types and none of
  // Excluded; "" when none does.
  std::string GetPhone(TVersitPhoneSet Types, TVersitPhoneSet Excluded);
  // Appends an e-mail address; Type joins its set unless it is vemNone.
  TvCardEmail* AddEmail(std::string_view Address, TVersitEmail Type);
  // The Index-th address (from 0); "" outside the list.
  std::string GetEmail(int32_t Index);
  // Empties Emails, releasing the entries.
  void ClearEmails();
  TvCardIM* AddIM(std::string_view Address, TVersitIM Type);
  // The first address whose set holds Type, or the first of all for
  // vimNone; "" when none.
  std::string GetIM(TVersitIM Type);
  TvCardURL* AddURL(std::string_view Address, TVersitURL Type);
  // As GetIM, over URLs.
  std::string GetURL(TVersitURL Type);
  // The first address whose set holds Type; without one a new address
  // (with Type unless vcNone) is appended and returned.
  TvCardAddress* GetAddress(TVersitAddress Type);
  // Replace the owned object, taking over the caller's reference (nothing
  // when it is the one held).
  void SetOrganization(core::Ref<TvCardOrg> Org);
  void SetPhoto(core::Ref<TvAttachment> Attachment);
  void SetName(core::Ref<TvCardName> AName);

  core::TDateTime Anniversary = 0;
  std::string Assistant;
  core::TDateTime Birthday = 0;
  // CATEGORIES, comma-separated.
  std::string Categories;
  TVersitClass Classification = vcPublic;
  core::TDateTime Created = 0;
  // DTSTAMP; Revision takes its place when it is 0 at a save.
  core::TDateTime DTStamp = 0;
  std::string FreeBusyURL;
  std::string FormattedName;
  // "latitude;longitude", or the "geo:" URI of version 4.0, as read.
  std::string Geo;
  // The key's bytes or text (a URI, armoured text).
  std::string Key;
  TVersitKind Kind = vkIndividual;
  std::string Mailer;
  std::string Manager;
  // REV, or LAST-MODIFIED when a card has no REV.
  core::TDateTime Revision = 0;
  // NICKNAME, comma-separated.
  std::string NickName;
  std::string Office;
  std::string ServerUID;
  // 1 female, 2 male (SEX); 0 unknown.
  uint32_t Gender = 0;
  std::string SortString;
  std::string Spouse;
  std::string UID;
  // "KIND"/"MEMBER" from version 4.0 on, "X-KIND"/"X-MEMBER" below.
  std::string KindProperty = "X-KIND";
  std::string MemberProperty = "X-MEMBER";
  // ATTACH, in order.
  core::Ref<TvAttachments> Attachments;
  // ORG, TITLE, ROLE and LOGO.
  core::Ref<TvCardOrg> Organization;
  // PHOTO (X-MS-CARDPICTURE wins when reading). A URI photo is vtURL with
  // the URI as its Data; a binary one vtBinary.
  core::Ref<TvAttachment> Photo;
  core::Ref<TvCardName> Name;
  core::Ref<TvCardPhoneList> Phones;
  // ADR, each with the LABEL of the same position.
  core::Ref<TvCardAddressList> Addresses;
  core::Ref<TvCardURLList> URLs;
  // EMAIL, or the members of a group card.
  core::Ref<TvCardEmailList> Emails;
  core::Ref<TvCardIMList> IMs;

 protected:
  ~TvCard() override;
  // BDAY and ANNIVERSARY keep their text as read too: one that reads as no
  // date (a date without year) is written back as it was.
  bool KeepsRawText(std::string_view Name) override;

 private:
  // KindProperty and MemberProperty for the content's version.
  void SetKindProperties();
  bool IsVersion4() const;
  void StoreBinaryProperty(std::string_view Name, TvAttachment& Attachment);
  void FetchBinaryProperty(std::string_view Name, TvAttachment& Attachment);
  void StoreKey();
  void AddTypeParameter(TVersitItem* Item, std::string_view Text);
  void KeepUnreadDate(std::string_view Name, core::TDateTime Value);
};

}  // namespace versit
