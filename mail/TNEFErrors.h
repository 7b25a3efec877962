// The exceptions of the TNEF decoder and the texts it raises them with. Each
// class derives from the library's base exception and carries only its
// message.
#pragma once

#include <string_view>

#include "core/Exceptions.h"

namespace mail {

using core::Exception;

QUILL_EXCEPTION(ETnefInvalidTNEFSignature, Exception);
QUILL_EXCEPTION(ETnefRanOutOfBytes, Exception);
QUILL_EXCEPTION(ETnefUnknownBlockType, Exception);
QUILL_EXCEPTION(ETnefChecksumFailure, Exception);
// Declared for callers: the decoder skips attachment data that comes before
// any attachment instead of raising it.
QUILL_EXCEPTION(ETnefCurrentAttachmentInvalid, Exception);
QUILL_EXCEPTION(ETnefAttributeUnexpectedType, Exception);
QUILL_EXCEPTION(ETnefUnexpectedType, Exception);
// Declared for callers: an unknown priority is read as normal instead.
QUILL_EXCEPTION(ETnefUnexpectedValue, Exception);
QUILL_EXCEPTION(ETnefNotSupported, Exception);
QUILL_EXCEPTION(ETnefUnknownMapiType, Exception);
QUILL_EXCEPTION(ETnefCorruptData, Exception);

// The messages, as raised.
inline constexpr std::string_view TnefInvalidSignatureText = "Invalid TNEF signature";
inline constexpr std::string_view TnefRanOutOfBytesText =
    "Hit end of file prematurely - TNEF is corrupt or truncated";
inline constexpr std::string_view TnefUnknownBlockTypeText =
    "Hit unknown block type in TNEF - corrupt TNEF?";
inline constexpr std::string_view TnefChecksumFailureText =
    "Checksum failure - TNEF is corrupt or truncated";
inline constexpr std::string_view TnefAttachDataNotByteText = "TNEF AttachmentData not a Byte";
inline constexpr std::string_view TnefAttachTitleNotStringText =
    "IdTNEFattAttachTitle not a String";
inline constexpr std::string_view TnefUnexpectedPriorityText = "Unexpected value for priority.";
inline constexpr std::string_view TnefBinaryCountText =
    "Binary/Object not supported with a count > 1";
// Format (SafeFormat): the property type, then the property id.
inline constexpr std::string_view TnefUnknownMapiTypeFormat =
    "Encountered unknown MAPI type: %d, attribute: %d";
inline constexpr std::string_view TnefCorruptDataText = "Corrupt TNEF data";

}  // namespace mail
