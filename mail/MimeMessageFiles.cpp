/*
 * Copies message files with their lines dot-stuffed or unstuffed, picks readable text out of a
 * stored message and classifies messages by content type. The text path opens the file, passes it
 * through an unstuffed copy when asked, parses it into a part tree and searches that tree with a
 * regular expression built from wildcard masks. The calendar check builds on this path and then
 * reads the type header straight from the file, as the S/MIME check does. Separately, one
 * process-wide reply analyzer is set and used under a mutex.
 */
#include "mail/MimeMessageFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "core/Exceptions.h"
#include "core/StringEncodings.h"
#include "core/StringTokens.h"
#include "mail/MailParserUnit.h"
#include "mail/MimeDotStuffing.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeText.h"
#include "mail/TopReplyAnalyzerUnit.h"
#include "streams/MimeStreamUnit.h"
#include "streams/StreamClasses.h"
#include "streams/StreamReaders.h"
#include "system/FileMoveCopy.h"
#include "system/LoggerHelpers.h"

namespace mail {

namespace {

// The ';'-separated items of Masks (Masks itself without MultipleMasks).
std::vector<std::string_view> MaskItems(std::string_view Masks, bool MultipleMasks) {
  std::vector<std::string_view> items;
  if (!MultipleMasks) {
    items.push_back(Masks);
    return items;
  }
  // The bound is inclusive so that an item after the last ';' is kept even when empty: "a;" gives
  // "a" and "", and an empty Masks gives one empty item. The items are views into Masks and must
  // not outlive it.
  size_t i = 0;
  while (i <= Masks.size()) {
    size_t j = Masks.find(';', i);
    if (j == std::string_view::npos) j = Masks.size();
    items.push_back(Masks.substr(i, j - i));
    i = j + 1;
  }
  return items;
}

}  // namespace

bool DotStuffFile(const std::string& SourceFile, bool Remove, const std::string& DestFile) {
  if (SourceFile.empty() || DestFile.empty()) return false;
  std::unique_ptr<core::TFileStream> source;
  try {
    source =
        std::make_unique<core::TFileStream>(SourceFile, core::fmOpenRead | core::fmShareDenyNone);
  } catch (const core::EFOpenError&) {
    return false;
  }
  struct stat replaced {};
  const bool had_dest = ::stat(DestFile.c_str(), &replaced) == 0;
  std::string temp;
  // Created beside DestFile so that the rename stays within one file system and swaps the name in
  // one step. With the same name for both, source goes on reading the old file until the end.
  const int fd = sys::CreateTempBeside(DestFile, ".tmp", 0600, temp);
  if (fd < 0) return false;
  bool done = false;
  try {
    core::THandleStream out(fd);
    streams::TStreamReader reader(source.get(), false);
    reader.SetKeepLineEnds(true);
    std::string line;
    bool at_line_start = true;
    while (!reader.Eof()) {
      reader.ReadLine(line, false);
      if (reader.LastLineLength() == 0) break;
      const std::string written =
          at_line_start ? (Remove ? RemoveDotStuffing(line) : AddDotStuffing(line)) : line;
      if (streams::TStreamTools::WriteString(written, &out) != int32_t(written.size()))
        throw core::EInOutError(101);
      // Line ends are kept on reading, so a piece without LF is part of a longer line or the
      // unterminated end of the file; what follows it is no line start.
      at_line_start = !line.empty() && line.back() == '\n';
    }
    // The data is forced to disk before the rename, so that a crash cannot leave DestFile's name
    // on contents that never arrived.
    if (::fsync(fd) != 0) throw core::EInOutError(101);
    ::fchmod(fd, had_dest ? (replaced.st_mode & 07777) : 0644);
    ::close(fd);
    done = ::rename(temp.c_str(), DestFile.c_str()) == 0;
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (!done) ::unlink(temp.c_str());
  return done;
}

std::unique_ptr<streams::TDotRemoveHandleBufferedWriter> CreateDotUnstuffedReader(
    streams::TStreamReader& Reader) {
  auto writer = std::make_unique<streams::TDotRemoveHandleBufferedWriter>(
      new streams::TVirtualFileStream(streams::TStreamTools::VirtualFileThreshold), 0, true);
  // Reader's own line-end setting is saved and put back after the copy, so the caller finds it as
  // it was.
  const bool kept = Reader.KeepLineEnds();
  {
    streams::TStreamIO io(&Reader, writer.get(), false, false);
    io.SetKeepLineEnds(true);
    io.CopyLines();
  }
  Reader.SetKeepLineEnds(kept);
  writer->SetKeepLineEnds(false);
  writer->Seek(0, core::soBeginning);
  return writer;
}

bool MatchesMaskList(std::string_view Text, std::string_view Masks, bool MultipleMasks) {
  for (const std::string_view mask : MaskItems(Masks, MultipleMasks))
    if (core::MatchesMask(Text, mask, true)) return true;
  return false;
}

std::string MasksToRegex(std::string_view Masks, bool MultipleMasks) {
  std::string alternatives;
  for (const std::string_view mask : MaskItems(Masks, MultipleMasks)) {
    if (mask.empty()) continue;
    std::string rx;
    for (const char c : mask) {
      if (c == '*') {
        rx += ".*";
        continue;
      }
      if (std::string_view("\\^$.|?+()[]{}").find(c) != std::string_view::npos) rx += '\\';
      rx += c;
    }
    if (!alternatives.empty()) alternatives += '|';
    alternatives += "(" + rx + ")";
  }
  return alternatives.empty() ? std::string() : "\\A(?:" + alternatives + ")\\z";
}

bool GetMessageBodyText(const std::string& FileName, std::string& Text, int32_t& LineCount,
                        const TBodyTextOptions& Options, TMIMEPartInfo* PartInfo,
                        std::string* PartName, core::TAnsiStrings* Texts, bool* Truncated) {
  Text.clear();
  if (Truncated) *Truncated = false;
  try {
    auto file =
        std::make_unique<core::TFileStream>(FileName, core::fmOpenRead | core::fmShareDenyNone);
    std::unique_ptr<streams::TStreamReader> reader =
        std::make_unique<streams::TStreamReader>(file.release(), true);
    if (Options.DotUnstuff) {
      // The new reader works on a finished copy, so the assignment below may destroy the one over
      // the file.
      std::unique_ptr<streams::TStreamReader> unstuffed = CreateDotUnstuffedReader(*reader);
      reader = std::move(unstuffed);
    }
    core::Ref<TMailStructure> message = TMailParser::ParseReader(reader.release(), true, false, 0);

    TMimeFindAttributes criteria;
    std::string pattern;
    if (!Options.PartMask.empty()) {
      pattern = MasksToRegex(Options.PartMask, Options.MultipleMasks);
    } else {
      pattern = "text/(html|plain)";
      criteria.MatchUntyped = true;
    }
    // The negative lookahead selects what the pattern does not match and rules out containers too:
    // with the mask "text/html", "image/png" is accepted while "text/html" and "multipart/mixed"
    // are not.
    if (Options.Exclude) pattern = "^(?!(" + pattern + ")|(multipart/.*)).*$";
    criteria.ContentType = pattern;
    criteria.SkipNamed = Options.SkipNamedParts;
    core::Ref<TMimePartList> found;
    if (!message->FindParts(criteria, found, Texts ? 0 : 1, true)) return false;
    if (Texts)
      for (int32_t i = 0; i < found->Count(); ++i)
        if (auto* part = dynamic_cast<TMailStructure*>(found->GetItem(i)))
          Texts->Add(part->GetPartText(false));
    auto* first = dynamic_cast<TMailStructure*>(found->GetItem(0));
    if (TContentTypeHeader* ct = first->GetContentType()) {
      if (PartName) *PartName = ct->Name.substr(0, 255);
      if (PartInfo) {
        PartInfo->PartCharset = ct->Charset;
        PartInfo->PartNumber = first->PartNumber;
        TMimeFindAttributes multipart;
        multipart.ContentType = "multipart/.*";
        PartInfo->HasMultipart = message->FindPart(multipart) != nullptr;
      }
    }
    Text = first->GetPartText(false);
    // The cap counts bytes and could fall inside a multi-byte character, hence the trim to
    // complete UTF-8. It applies to Text alone; the entries of Texts keep their full length.
    if (Options.MaxLength > 0 && int64_t(Text.size()) > Options.MaxLength) {
      if (Truncated) *Truncated = true;
      Text = core::TrimToCompleteUTF8(std::string_view(Text).substr(0, size_t(Options.MaxLength)));
    }
    // Counts the LFs plus one, so a text that ends with LF counts the empty line behind it.
    // LineCount is written only on success.
    LineCount = Text.empty() ? 0 : int32_t(std::count(Text.begin(), Text.end(), '\n')) + 1;
    return true;
  } catch (const std::exception& e) {
    sys::LogException(e);
    Text.clear();
    return false;
  }
}

bool IsCalendarMessage(const std::string& FileName) {
  TBodyTextOptions options;
  options.PartMask = "text/calendar;application/ms-tnef";
  options.MultipleMasks = true;
  options.DotUnstuff = true;
  std::string text;
  int32_t lines = 0;
  if (!GetMessageBodyText(FileName, text, lines, options) || text.empty()) return false;
  const std::string type = GetFileHeaderValue(FileName, "Content-Type: ");
  const std::string main =
      detail::AsciiLowerCase(detail::TrimView(std::string_view(type).substr(0, type.find(';'))));
  return main != "multipart/report";
}

bool IsSMIMEMessage(const std::string& FileName) {
  const std::string type = GetFileHeaderValue(FileName, "Content-Type: ");
  // Without a ';' find gives npos and substr keeps the whole value. "application/pkcs7-mime;
  // name=x" leaves "pkcs7-mime" behind the slash, which the "pkcs" test accepts.
  std::string_view main = std::string_view(type).substr(0, type.find(';'));
  const size_t slash = main.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string sub = detail::AsciiLowerCase(detail::TrimView(main.substr(slash + 1)));
  return sub == "signed" || sub.find("pkcs") != std::string::npos;
}

namespace {

std::mutex& AnalyzerLock() {
  static std::mutex lock;
  return lock;
}

// Use the returned reference only while holding AnalyzerLock. The static is built on first use,
// which C++ makes thread-safe.
std::shared_ptr<TTopReplyAnalyzer>& Analyzer() {
  static std::shared_ptr<TTopReplyAnalyzer> analyzer;
  return analyzer;
}

}  // namespace

void SetTopReplyAnalyzer(std::shared_ptr<TTopReplyAnalyzer> Value) {
  std::shared_ptr<TTopReplyAnalyzer> old;
  {
    std::lock_guard<std::mutex> hold(AnalyzerLock());
    old = std::exchange(Analyzer(), std::move(Value));
  }
  // The replaced analyzer (when this was the last reference) ends outside
  // the lock.
}

bool SplitTopReply(std::string_view Text, std::string& Top, std::string& Quoted) {
  Top.clear();
  Quoted.clear();
  std::shared_ptr<TTopReplyAnalyzer> analyzer;
  {
    std::lock_guard<std::mutex> hold(AnalyzerLock());
    // The copied pointer keeps the analyzer alive during Split, which runs after the lock is
    // released, so a slow split holds up neither SetTopReplyAnalyzer nor other callers here.
    analyzer = Analyzer();
  }
  return analyzer && analyzer->Split(Text, Top, Quoted);
}

namespace {

constexpr std::string_view ProductName = "Norvane";
constexpr std::string_view ProductVersion = "1.0";

}  // namespace

std::string ProductIdentity() {
  return std::string(ProductName) + "/" + std::string(ProductVersion);
}

}  // namespace mail
