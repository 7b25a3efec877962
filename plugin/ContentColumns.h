// The host's extra columns for every listed entry: owner, group, the octal
// mode and an info text (a link's target, a package's label and version),
// read from the listing cache (and, for packages, the application
// metadata), and the ready-made column view that shows them. Unit
// ContentColumns.
//
// Threads: the host may ask for values from a background thread; the
// listing cache is read under SharedLock(), the package metadata with the
// calling thread's client.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugin/HostInterface.h"

namespace plugin {

// Field types and results of the content interface.
constexpr int32_t ft_nomorefields = 0;
constexpr int32_t ft_delayed = 0;
constexpr int32_t ft_stringw = 11;
constexpr int32_t ft_fieldempty = -3;
// The host's flag of FsContentGetValueW: answer ft_delayed when the value
// is slow to get.
constexpr int32_t CONTENT_DELAYIFSLOW = 1;

// The fields, in their index order.
inline constexpr std::string_view ContentFieldNames[] = {"owner", "group", "attributes", "info"};

// FsContentGetSupportedField: the name of field FieldIndex into FieldName
// (cut to maxlen - 1 bytes and a zero; Units untouched) and ft_stringw;
// ft_nomorefields, writing nothing, for any other index.
int32_t ContentGetSupportedField(int32_t FieldIndex, char* FieldName, char* Units, int32_t maxlen);
// FsContentGetValueW: the value of field FieldIndex of the listed entry
// FileName as UTF-16 text into FieldValue (maxlen bytes, the text cut with
// its terminating zero): ft_stringw, ft_fieldempty for an entry not listed
// or a field without a value, ft_delayed for a package's info with
// CONTENT_DELAYIFSLOW in Flags, ft_nomorefields for an unknown field.
int32_t ContentGetValue(std::u16string_view FileName, int32_t FieldIndex, int32_t UnitIndex,
                        void* FieldValue, int32_t maxlen, int32_t Flags);
// FsContentGetDefaultViewW: with the setting CustomColumns the four texts
// of the view into the four buffers (maxlen characters each, cut with a
// terminating zero) and true; false, writing nothing, without it.
bool ContentGetDefaultView(WCHAR* ViewContents, WCHAR* ViewHeaders, WCHAR* ViewWidths,
                           WCHAR* ViewOptions, int32_t maxlen);

}  // namespace plugin
