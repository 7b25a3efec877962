// File facts, from status queries of the exact name (size, attributes,
// ages, owner, the version of a PE file), and DOS date and time values.
// System services (FileUnit); include system/FileUnit.h for the whole unit.
#pragma once

#include <cstdint>
#include <string>

#include "core/TypesUnit.h"
#include "system/DirectorySearch.h"

namespace sys {

// ---------------------------------------------------------------------------
// File facts (status queries of the exact name; wildcard characters in names
// are ordinary bytes)

// The size of the entry the name leads to; -1 when there is none.
int64_t GetFileSize(const std::string& FileName, bool UTF8 = false);
int64_t GetFileSizeNative(const std::string& FileName, bool UTF8 = false);
// ByteSizeToStr of GetFileSize.
std::string GetFileSizeText(const std::string& FileName);
// The attribute bits (system/DirectorySearch.h) of the entry the name leads
// to (a trailing "/" is ignored); -1 when there is none.
int32_t GetFileAttr(const std::string& FileName, bool UTF8 = false);
int32_t GetFileAttrNative(const std::string& FileName, bool UTF8 = false);
// The last modification as Unix seconds (64-bit); -1 for a missing entry or
// a directory.
int64_t FileAgeEx64(const std::string& FileName);
// FileAgeEx64 saturated to 32 bits.
int32_t FileAgeEx(const std::string& FileName);
// FileAgeEx as a local date-time (a missing file: Unix time -1).
core::TDateTime GetFileDateTime(const std::string& FileName);
// With UTF8: the modification time of the entry (directories too), 0 when
// missing; without: FileAgeEx (-1 when missing). Saturated to 32 bits.
int32_t GetFileAge(const std::string& FileName, bool UTF8);
int32_t GetFileAgeNative(const std::string& FileName, bool UTF8);
// GetFileAge with UTF8.
int32_t GetFileAgeUTF8(const std::string& FileName);
// Rec.Time saturated to 32 bits.
int32_t SearchRecTime(const TSearchRecord& Rec);
// Sets access and modification time to Age (Unix seconds; 64-bit, so signed
// and unsigned 32-bit ages both pass unchanged). True on success.
bool SetFileAge(const std::string& FileName, int64_t Age, bool UTF8 = false);
// The modification time of a directory; -1 when Path is no directory or
// cannot be asked. Saturated to 32 bits.
int32_t GetDirectoryAge(const std::string& Path);
// GetDirectoryAge of Dir without trailing "/" (runs of "/" collapsed); 0
// instead of -1.
int32_t GetDirectoryAgeNormalized(const std::string& Dir);
// GetDirectoryAgeNormalized as a local date-time (0 for 0).
core::TDateTime GetDirectoryDate(const std::string& Dir);
// The user name of the file's owner; empty when it cannot be found.
std::string GetFileOwnerName(const std::string& FileName);
// "major.minor.release.build" from the version resource of a Windows PE
// file; empty for anything else (every read and offset is bounds-checked, at
// most three directory levels are followed). Never raises.
std::string GetPEFileVersion(const std::string& FileName);

// ---------------------------------------------------------------------------
// DOS date and time

// (year - 1980) shl 25 or month shl 21 or day shl 16 or hour shl 11 or
// minute shl 5 or second div 2; 0 for a year outside 1980..2107 and for any
// failure.
uint32_t DateTimeToDosDateTime(core::TDateTime DT);
// The same without the guard (an invalid DT raises core::EConvertError).
uint32_t PackDosDateTime(core::TDateTime DT);
// The date-time of a DOS value; 0 when its fields form no valid date and time.
core::TDateTime DosDateTimeToDateTime(uint32_t Value);
// The same without the guard (raises core::EConvertError).
core::TDateTime UnpackDosDateTime(uint32_t Value);

}  // namespace sys
