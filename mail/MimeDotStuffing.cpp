/*
 * Both functions test only the start of the view, so text must be passed one line at a time.
 */
#include "mail/MimeDotStuffing.h"

namespace mail {

std::string RemoveDotStuffing(std::string_view Line) {
  if (Line.size() >= 2 && Line[0] == '.' && Line[1] == '.') Line.remove_prefix(1);
  return std::string(Line);
}

std::string AddDotStuffing(std::string_view Line) {
  if (!Line.empty() && Line[0] == '.') return "." + std::string(Line);
  return std::string(Line);
}

}  // namespace mail
