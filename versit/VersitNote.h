// The vNote object: one VNOTE block as typed fields (summary, body with its
// HTML alternative, categories, dates, attachments). vCard and vCalendar.
#pragma once

#include <string>

#include "core/TypesUnit.h"
#include "versit/VersitObjects.h"

namespace versit {

class TvNote : public TXVersitParser {
 public:
  QUILL_CLASS_NAME(TvNote)

  // Version "1.1" (the 8-bit form); a VERSION below it reads and writes the
  // 7-bit form.
  TvNote();

  void EncodeProperties(bool ItemsCleared) override;
  void DecodeProperties() override;
  // Unless ItemsOnly, resets every field but Attachments.
  void Clear(bool ItemsOnly) override;

  // ATTACH, in list order; owned.
  core::Ref<TvAttachments> Attachments;
  // CATEGORIES, comma-separated.
  std::string Categories;
  TVersitClass Classification = vcPublic;
  core::TDateTime Created = 0;
  // X-DOCUMENT:1.
  bool IsDocument = false;
  // DTSTAMP; LAST-MODIFIED takes its place when it is 0 at a save.
  core::TDateTime DTStamp = 0;
  core::TDateTime LastModified = 0;
  // X-REPORT:1.
  bool IsReport = false;
  std::string ServerUID;
  std::string Summary;
  std::string UID;

 protected:
  ~TvNote() override;
};

}  // namespace versit
