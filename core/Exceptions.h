// The library's exception hierarchy: the base Exception and the run-time
// classes whose texts the library quotes. Core types, strings and collections.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace core {

// Declares an exception class Name derived from Base that takes the message
// (and whatever else Base takes) and reports its own class name.
#define QUILL_EXCEPTION(Name, Base)                                         \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    static constexpr std::string_view StaticClassName{#Name};               \
    std::string_view ClassName() const override { return StaticClassName; } \
  }

// The code addresses recorded when an exception object is made: the raise
// address (the return address into the code that made it) and up to 16 return
// addresses of the calls that led there, innermost first.
struct TExceptionFrames {
  static constexpr int MaxFrames = 16;
  // Address[0] is the raise address, Address[1 .. Count-1] the frames.
  void* Address[MaxFrames + 1] = {};
  uint8_t Count = 0;

  void* RaiseAddress() const noexcept { return Count > 0 ? Address[0] : nullptr; }
  int FrameCount() const noexcept { return Count > 1 ? Count - 1 : 0; }
  void* Frame(int i) const noexcept { return Address[i + 1]; }

  // The frames of the code that calls Capture: the raise address is the
  // return address into it. Used as the default argument of the exceptions'
  // constructors, which C++ evaluates where the object is made, so the
  // frames start there whatever the compiler inlined. Never raises.
  static TExceptionFrames Capture() noexcept;
};

// Base of every exception the library raises; carries a message and the
// frames recorded where it was made. A derived class either inherits the
// constructors (QUILL_EXCEPTION, using Base::Base) or ends each constructor
// it writes with a parameter `core::TExceptionFrames Frames =
// core::TExceptionFrames::Capture()` that it hands to its base, so that the
// default argument is evaluated in the code that makes the exception.
class Exception : public std::exception {
 public:
  static constexpr std::string_view StaticClassName{"Exception"};

  // A copy keeps the frames of the original.
  explicit Exception(std::string message, TExceptionFrames Frames = TExceptionFrames::Capture())
      : message_(std::move(message)), frames_(Frames) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }
  virtual std::string_view ClassName() const { return StaticClassName; }
  const TExceptionFrames& Frames() const noexcept { return frames_; }

 private:
  std::string message_;
  TExceptionFrames frames_;
};

// "List index (%d) out of bounds".
class EListError : public Exception {
 public:
  static constexpr std::string_view StaticClassName{"EListError"};
  using Exception::Exception;
  // The platform's index error for Index.
  static EListError IndexError(int64_t index,
                               TExceptionFrames Frames = TExceptionFrames::Capture()) {
    return EListError(IndexText(index), Frames);
  }
  static std::string IndexText(int64_t index);
  std::string_view ClassName() const override { return StaticClassName; }
};

// "Argument out of range".
class EArgumentOutOfRangeException : public Exception {
 public:
  static constexpr std::string_view StaticClassName{"EArgumentOutOfRangeException"};
  explicit EArgumentOutOfRangeException(TExceptionFrames Frames = TExceptionFrames::Capture())
      : Exception("Argument out of range", Frames) {}
  using Exception::Exception;
  std::string_view ClassName() const override { return StaticClassName; }
};

// Conversion errors; AssignError gives "Cannot assign a %s to a %s.".
class EConvertError : public Exception {
 public:
  static constexpr std::string_view StaticClassName{"EConvertError"};
  using Exception::Exception;
  static EConvertError AssignError(std::string_view source_class, std::string_view dest_class,
                                   TExceptionFrames Frames = TExceptionFrames::Capture()) {
    return EConvertError(AssignText(source_class, dest_class), Frames);
  }
  static std::string AssignText(std::string_view source_class, std::string_view dest_class);
  std::string_view ClassName() const override { return StaticClassName; }
};

// "Abstract method called": an operation the class leaves to its descendants.
class EAbstractError : public Exception {
 public:
  static constexpr std::string_view StaticClassName{"EAbstractError"};
  explicit EAbstractError(TExceptionFrames Frames = TExceptionFrames::Capture())
      : Exception("Abstract method called", Frames) {}
  using Exception::Exception;
  std::string_view ClassName() const override { return StaticClassName; }
};

// "Invalid type cast": an object is not of the class an operation needs.
class EInvalidCast : public Exception {
 public:
  static constexpr std::string_view StaticClassName{"EInvalidCast"};
  [[gnu::always_inline]] EInvalidCast() : Exception("Invalid type cast") {}
  using Exception::Exception;
  std::string_view ClassName() const override { return StaticClassName; }
};

// I/O error with the platform's code: 100 "Read past end of file",
// 101 "Disk Full" and the other codes of InOutErrorText.
class EInOutError : public Exception {
 public:
  static constexpr std::string_view StaticClassName{"EInOutError"};
  explicit EInOutError(int code, TExceptionFrames Frames = TExceptionFrames::Capture())
      : Exception(InOutErrorText(code), Frames), ErrorCode(code) {}
  EInOutError(int code, std::string message, TExceptionFrames Frames = TExceptionFrames::Capture())
      : Exception(std::move(message), Frames), ErrorCode(code) {}
  std::string_view ClassName() const override { return StaticClassName; }

  // The platform's text for an I/O result code ("Unknown Run-Time error : N"
  // for a code it does not name).
  static std::string InOutErrorText(int code);

  int ErrorCode;
};

QUILL_EXCEPTION(EStreamError, Exception);
// "Stream read error": a stream delivered fewer bytes than were required.
class EReadError : public EStreamError {
 public:
  static constexpr std::string_view StaticClassName{"EReadError"};
  explicit EReadError(TExceptionFrames Frames = TExceptionFrames::Capture())
      : EStreamError("Stream read error", Frames) {}
  using EStreamError::EStreamError;
  std::string_view ClassName() const override { return StaticClassName; }
};
// "Stream write error": a stream took fewer bytes than were given.
class EWriteError : public EStreamError {
 public:
  static constexpr std::string_view StaticClassName{"EWriteError"};
  explicit EWriteError(TExceptionFrames Frames = TExceptionFrames::Capture())
      : EStreamError("Stream write error", Frames) {}
  using EStreamError::EStreamError;
  std::string_view ClassName() const override { return StaticClassName; }
};
// "Unable to open file \"NAME\": REASON".
class EFOpenError : public EStreamError {
 public:
  static constexpr std::string_view StaticClassName{"EFOpenError"};
  EFOpenError(std::string_view file_name, std::string_view reason,
              TExceptionFrames Frames = TExceptionFrames::Capture())
      : EStreamError(Text(file_name, reason), Frames) {}
  static std::string Text(std::string_view file_name, std::string_view reason);
  std::string_view ClassName() const override { return StaticClassName; }
};
// "Unable to create file \"NAME\": REASON".
class EFCreateError : public EStreamError {
 public:
  static constexpr std::string_view StaticClassName{"EFCreateError"};
  EFCreateError(std::string_view file_name, std::string_view reason,
                TExceptionFrames Frames = TExceptionFrames::Capture())
      : EStreamError(Text(file_name, reason), Frames) {}
  static std::string Text(std::string_view file_name, std::string_view reason);
  std::string_view ClassName() const override { return StaticClassName; }
};

}  // namespace core
