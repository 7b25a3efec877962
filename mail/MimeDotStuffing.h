// The transparency rule of mail transfer on single lines: a body line that
// begins with a full stop carries one more on the wire. Mail and MIME
// (MimeUnit). Stateless; safe from any thread; never raises.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// Line without its first byte when it is at least two bytes long and begins
// with ".."; any other line unchanged ("." stays ".").
std::string RemoveDotStuffing(std::string_view Line);
// "." + Line when Line begins with "."; any other line (the empty one too)
// unchanged.
std::string AddDotStuffing(std::string_view Line);

}  // namespace mail
