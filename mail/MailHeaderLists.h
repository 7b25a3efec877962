// The header block of one MIME part: header items in message order with an
// index by normalised name, address headers split into recipients, and the
// shared header routines (name normalisation, decoding with a fallback
// charset, boundaries and message IDs). Mail and MIME (MailParserUnit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/GenericList.h"
#include "core/TypesUnit.h"
#include "mail/MailHeaderValues.h"

namespace streams {
class IIconvErrorHandler;
}

namespace mail {

class TASN1Class;

// Class methods only.
class THeaderTools {
 public:
  THeaderTools() = delete;

  // Name without the bytes 0 to 32 at both ends, ASCII lower-cased:
  // "Content-Type: " gives "content-type:".
  static std::string NormalizeName(std::string_view Name);
  // Byte-for-byte equality.
  static bool SameMimeType(std::string_view A, std::string_view B) { return A == B; }
  // 32 lower-case hexadecimal digits: the MD5 of two numbers drawn from the
  // thread's kernel-seeded generator.
  static std::string NewBoundary();
  // "<" + NewBoundary + "@" + Domain + ">".
  static std::string NewMessageID(std::string_view Domain);
  // The decoded UTF-8 text of a raw header value. Raw 8-bit text without
  // encoded words is read in the charset of Owner's Content-Type (declared,
  // else guessed once from header text), else of the root's; "utf-8" when
  // there is none.
  static std::string DecodeHeaderText(std::string_view Text, TMimePart* Owner,
                                      streams::IIconvErrorHandler* Handler);
};

// One header: its name as read or given (colon and the one blank after it
// included, "Subject: ") and its value.
class THeaderItem : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(THeaderItem)

  THeaderItem(std::string Name, core::Ref<THeaderValue> Value)
      : Name(std::move(Name)), Value(std::move(Value)) {}

  // The value object for a header read from a message, its class chosen by
  // the normalised name (address headers, Content-Type, -Disposition,
  // -Transfer-Encoding, Date, X-Priority; others plain), parsed from Raw.
  static core::Ref<THeaderValue> CreateValue(std::string_view Name, std::string_view Raw,
                                             TMimePart* Owner);
  // Name + value + CR LF. A line break in the value that is not followed by
  // a blank or TAB is written as CR LF and one blank, a trailing one is
  // dropped, so a value can neither add header lines nor end the block.
  std::string AsText();
  // SEQUENCE { OCTET STRING name, OCTET STRING raw value }.
  std::string ToMarshal();
  // Reads that form; raises EMailParserException "Marshal data is invalid"
  // for a wrong tag or malformed data.
  static core::Ref<THeaderItem> FromMarshal(TASN1Class& Reader, TMimePart* Owner);

  std::string Name;
  core::Ref<THeaderValue> Value;

 protected:
  ~THeaderItem() override = default;
};

// Header items; holds (releases) one reference to each.
class THeaderList : public core::TAutoCleanGenericList<THeaderItem> {
 public:
  QUILL_CLASS_NAME(THeaderList)

 protected:
  ~THeaderList() override = default;
};

// The headers of one part.
class TMimeHeaders : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TMimeHeaders)

  TMimeHeaders();

  // Appends Item (taking over the caller's reference) to Items and to the
  // list of its normalised name.
  void Add(THeaderItem* Item);
  void AddValue(std::string_view Name, core::Ref<THeaderValue> Value);
  // Like Add, at Index of Items; last among the items of its name.
  void Insert(int32_t Index, THeaderItem* Item);
  // The items of NormalizeName(Name); a name without colon is looked up
  // with one.
  THeaderList* FindList(std::string_view Name) const;
  void RemoveByName(std::string_view Name);
  void RemoveItem(THeaderItem* Item);
  void Clear();
  // The header block: AsText of the items in order. Names: blank-separated
  // header names without colon (empty: all); with Exclude, all but those.
  std::string Text(std::string_view Names, bool Exclude);
  std::string AllText() { return Text({}, false); }
  // The first list of the name index (hash order).
  THeaderList* FirstList();

  THeaderList& Items() const { return *items_; }

 protected:
  ~TMimeHeaders() override;

 private:
  core::Ref<THeaderList> items_;
  core::Ref<core::TAutoCleanHashGenericCollection<THeaderList>> by_name_;
};

// One mailbox of an address header.
class TRecipientItem : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TRecipientItem)

  // With a name or an address: Text built from both, Separator (", " when
  // empty). With neither, Text and Separator stay empty.
  TRecipientItem(std::string_view Name, std::string_view Address, TMimePart* Owner,
                 std::string_view Separator = {});
  explicit TRecipientItem(TMimePart* Owner) : Owner(Owner) {}
  static core::Ref<TRecipientItem> CreateParsed(std::string_view Text, TMimePart* Owner);

  // Reads one recipient as written (display name, address, comment form,
  // encoded words); a conversion failure of the name is logged.
  void Parse(std::string_view Text);
  void SetAddress(std::string_view Text);
  void SetName(std::string_view Text);
  std::string LocalPart() const;
  std::string Domain() const;
  std::string GetText(bool IsLast) const { return IsLast ? Text : Text + Separator; }

  std::string Name;     // decoded display name, UTF-8
  std::string Address;  // bare address, trimmed
  std::string Text;     // as written (folding kept, no separator)
  std::string Separator;
  TMimePart* Owner = nullptr;  // not owned

 protected:
  ~TRecipientItem() override = default;

 private:
  void BuildText();
};

class TRecipientList : public core::TAutoCleanGenericList<TRecipientItem> {
 public:
  QUILL_CLASS_NAME(TRecipientList)

 protected:
  ~TRecipientList() override = default;
};

// An address header: To, Cc, Bcc, From, Sender, Reply-To, Sms.
class TRecipientHeader : public THeaderValue {
 public:
  QUILL_CLASS_NAME(TRecipientHeader)

  explicit TRecipientHeader(TMimePart* Owner = nullptr);
  explicit TRecipientHeader(TBlankHeader) : TRecipientHeader(nullptr) {}
  static core::Ref<TRecipientHeader> CreateParsed(std::string_view Raw, TMimePart* Owner);

  // Store the raw value and replace the recipients by those it lists
  // (commas inside quotes do not split).
  void SetValue(std::string_view Text) override;
  THeaderValue* SetRawValue(std::string_view Text) override;
  // The recipients' texts with their separators, the last without.
  std::string GetValue() override;
  void SetAddressText(std::string_view Text) { SetValue(Text); }
  void AddItem(TRecipientItem* Item) { Recipients->Add(Item); }
  // Appends a recipient; folds after it once the running length passes 77.
  void AddRecipient(std::string_view Name, std::string_view Address);
  TRecipientItem* AddEmpty();
  TRecipientItem* First(bool CreateWhenEmpty);

  int32_t LineLength = 0;
  core::Ref<TRecipientList> Recipients;

 protected:
  ~TRecipientHeader() override = default;
};

}  // namespace mail
