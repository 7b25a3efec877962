// The bounds the mail parser keeps on outside input, so that a crafted
// message or marshal form can neither exhaust the stack nor turn a few bytes
// into millions of objects. Mail and MIME (MailParserUnit).
#pragma once

#include <cstdint>

namespace mail {

// Levels of nesting: multipart children, nested messages and TNEF targets
// all count. A part at the limit is a leaf; its body is kept but not
// descended into. Deeper marshal forms are refused.
inline constexpr int32_t MaxPartDepth = 100;
// Parts per parsed message; past it the rest of a multipart is skipped to
// its close delimiter like an epilogue.
inline constexpr int32_t MaxPartsPerMessage = 100000;
// Header lines and bytes of one part's header block; past either, header
// parsing ends and the rest is the part's body.
inline constexpr int32_t MaxHeaderLines = 10000;
inline constexpr int64_t MaxHeaderBytes = 1024 * 1024;
// The preamble text a multipart keeps stops growing past this many bytes.
inline constexpr int64_t PreambleCap = 2048;

}  // namespace mail
