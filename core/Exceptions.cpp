#include "core/Exceptions.h"

namespace core {

EListError EListError::IndexError(int64_t index) {
  return EListError("List index (" + std::to_string(index) + ") out of bounds");
}

EConvertError EConvertError::AssignError(std::string_view source_class,
                                         std::string_view dest_class) {
  std::string text = "Cannot assign a ";
  text.append(source_class).append(" to a ").append(dest_class).append(".");
  return EConvertError(std::move(text));
}

std::string EInOutError::InOutErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 6: return "Invalid file handle";
    case 12: return "Invalid file access code";
    case 15: return "Invalid drive number";
    case 16: return "Cannot remove current directory";
    case 17: return "Cannot rename across drives";
    case 100: return "Read past end of file";
    case 101: return "Disk Full";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid input";
    default: return "Unknown Run-Time error : " + std::to_string(code);
  }
}

EFOpenError::EFOpenError(std::string_view file_name, std::string_view reason)
    : EStreamError("Unable to open file \"" + std::string(file_name) + "\": " +
                   std::string(reason)) {}

EFCreateError::EFCreateError(std::string_view file_name, std::string_view reason)
    : EStreamError("Unable to create file \"" + std::string(file_name) + "\": " +
                   std::string(reason)) {}

}  // namespace core
