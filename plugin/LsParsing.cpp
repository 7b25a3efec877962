#include "plugin/LsParsing.h"

#include "core/StringTokens.h"

namespace plugin {

std::string LsParamsVariant(int32_t Index, const TPluginSettings& Settings) {
  if (Index == -1) Index = Settings.BusyBoxLS;
  if (Index < 0) return {};
  return core::GetToken(Settings.LsParams, Index, '|');
}

}  // namespace plugin
