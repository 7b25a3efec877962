// Header editing of message files in the MIME unit: reads only a file's
// header block, edits that text and writes a new file made of the edited
// block and the rest of the old file, without parsing the message. Mail and
// MIME (MimeUnit).
//
// Stateless; safe from any thread on different files. Never raises: the
// writers report failure by an empty result and one line in the error log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mail {

// How the header block of a message file ended.
enum THeaderBlockEnd {
  hbeEmptyLine,  // at an empty line (LF, CR LF, "." LF or "." CR LF), which it includes
  hbeEndOfFile,  // at the end of the file, with no empty line before it
  hbeLimit,      // cut at 65535 bytes or after 2048 lines
};

// The raw header block of the message file FileName: the bytes from the
// start up to and including the line end of the first empty line after the
// first line (a line of only LF, CR LF, "." LF or "." CR LF; the first line
// of the file never ends the block). The block is cut at 65535 bytes and
// after 2048 lines; a file without an empty line gives all of it within
// those limits. False (Block "") when the file cannot be opened or read.
bool ReadFileHeaderBlock(const std::string& FileName, std::string& Block);
// The same, also telling how the block ended.
bool ReadFileHeaderBlock(const std::string& FileName, std::string& Block, THeaderBlockEnd& End);

// Writes NewHeader followed by the bytes of FileName from offset SkipBytes
// to its end (in blocks of 65535 bytes) as DestFileName. The source is
// opened first; the output goes to a new temporary file beside DestFileName
// (the file a symbolic link leads to), gets the replaced file's permission
// bits (a new file 0666 less the umask), is flushed to disk and renamed over
// DestFileName only when complete, so DestFileName may be FileName itself.
// False on any failure (a negative SkipBytes included), with the temporary
// removed and every existing file as it was.
bool ReplaceFileHeaderBlock(const std::string& FileName, const std::string& DestFileName,
                            int64_t SkipBytes, std::string_view NewHeader);

// Adds the header line HeaderName (with its colon and usually a blank) +
// Value + CR LF to the message file FileName: at the top with AtTop,
// otherwise after the last header line, before the empty line. Value is
// trimmed of blanks, TABs, CRs and LFs, and a line break inside it that does
// not start a folded line (a blank or TAB after it) becomes one blank. The
// result is written to DestFileName, or when that is empty to FileName
// followed by its own extension (a.eml gives a.eml.eml); FileName may be the
// output. The name of the file written, or "" on failure with "Mime Class:
// Could not add file header (FileName->output)" logged. Fails for a
// HeaderName that is empty or holds CR or LF and for a file whose header
// block was cut by a limit (the new line would land in the data).
std::string AddFileHeader(const std::string& FileName, std::string_view HeaderName,
                          std::string_view Value, const std::string& DestFileName = "",
                          bool AtTop = false);

// Replaces (or with Remove deletes) the header HeaderName (with its colon)
// of the message file FileName, its continuation lines included, by the one
// line HeaderName + Value + CR LF (Value as AddFileHeader treats it); only
// the first matching header changes. An absent header is added after the
// last header line with AddIfMissing; otherwise the file is rewritten
// unchanged. With UseMask, HeaderName (trimmed) is a case-sensitive wildcard
// mask matched against each header's name with its colon ("X-*" matches
// "X-Spam:"), and every matching header is handled so (a replacement line
// then begins with the name and colon, directly followed by Value). Output
// name, failures and results as AddFileHeader, with "Mime Class: Could not
// change file header (FileName->output)" logged.
std::string ChangeFileHeader(const std::string& FileName, std::string_view HeaderName,
                             std::string_view Value, bool AddIfMissing,
                             const std::string& DestFileName = "", bool Remove = false,
                             bool UseMask = false);

// ChangeFileHeader with an empty Value, AddIfMissing off and Remove on.
std::string RemoveFileHeader(const std::string& FileName, std::string_view HeaderName,
                             const std::string& DestFileName = "", bool UseMask = false);

}  // namespace mail
