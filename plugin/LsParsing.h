// The device's ls and its list modes: which options the listing passes by
// the setting BusyBoxLS. Unit LsParsing (the parsing of ls output joins it).
#pragma once

#include <cstdint>
#include <string>

#include "plugin/SharedSettings.h"

namespace plugin {

// Field Index (from 0) of the "|"-separated setting LsParams of Settings,
// trimmed; Index -1 means the field of the setting BusyBoxLS. "" for an
// index beyond the last field (or below -1).
std::string LsParamsVariant(int32_t Index, const TPluginSettings& Settings);

}  // namespace plugin
