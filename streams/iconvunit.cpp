#include "streams/iconvunit.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/StringFormat.h"
#include "system/PerformanceLog.h"

namespace streams {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// Whether iconv's decoder for the normalised name From looks for a byte-order
// mark: UTF-16, UTF-32 and UNICODE without a stated order, under any of
// their names.
bool DetectsByteOrder(std::string_view From) {
  const std::string_view base = From.substr(0, From.find('/'));
  for (const std::string_view name : {"utf-16", "utf16", "utf-32", "utf32", "unicode", "csunicode"})
    if (base == name) return true;
  return false;
}

// Whether a normalised target asks iconv to drop what it cannot convert:
// "ignore" among the suffixes after the first '/', which may also be joined
// with commas ("utf-8//translit,ignore").
bool HasIgnoreSuffix(std::string_view To) {
  const size_t slash = To.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view rest = To.substr(slash + 1);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("/,");
    if (rest.substr(0, end) == "ignore") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// An open descriptor and what its target asks for.
struct TConverter {
  iconv_t Descriptor;
  bool Ignore;
};

// The open descriptors of the calling thread, by the names as the caller
// gave them (normalising is a fixed function of them), most recently used
// first. A descriptor is reset to its initial state before every use, so a
// kept one converts exactly like a new one.
class TDescriptorCache {
 public:
  static constexpr size_t kSlots = 8;

  ~TDescriptorCache() {
    for (const auto& slot : slots_) iconv_close(slot.Converter.Descriptor);
  }

  // The converter from FromCharset to ToCharset, owned by the cache. Raises
  // EIconvError with the normalised names when iconv cannot open the pair.
  TConverter Open(std::string_view FromCharset, std::string_view ToCharset) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].From == FromCharset && slots_[i].To == ToCharset) {
        std::rotate(slots_.begin(), slots_.begin() + i, slots_.begin() + i + 1);
        return slots_.front().Converter;
      }
    }
    std::string from(FromCharset);
    std::string to(ToCharset);
    NormalizeCharsetName(from);
    NormalizeCharsetName(to);
    // iconv reads the names up to a zero byte: such a name would open
    // another pair than the one asked for.
    const bool usable = from.find('\0') == std::string::npos && to.find('\0') == std::string::npos;
    const iconv_t cd = usable ? iconv_open(to.c_str(), from.c_str()) : kNoDescriptor;
    if (cd == kNoDescriptor) throw EIconvError(from, to);
    const TConverter converter{cd, HasIgnoreSuffix(to)};
    // The locale's encoding may change between calls, and a decoder that
    // reads a byte-order mark keeps the order it found for the descriptor's
    // life (a reset does not clear it): neither is kept.
    if (from.empty() || to.empty() || DetectsByteOrder(from)) {
      transient_.reset(new TSlot{{}, {}, converter});
      return converter;
    }
    if (slots_.size() == kSlots) {
      iconv_close(slots_.back().Converter.Descriptor);
      slots_.pop_back();
    }
    slots_.insert(slots_.begin(),
                  TSlot{std::string(FromCharset), std::string(ToCharset), converter});
    return converter;
  }

 private:
  struct TSlot {
    std::string From;
    std::string To;
    TConverter Converter;
  };
  struct TCloseSlot {
    void operator()(TSlot* Slot) const {
      iconv_close(Slot->Converter.Descriptor);
      delete Slot;
    }
  };

  std::vector<TSlot> slots_;
  // The last descriptor of a pair that is not kept, closed with the next one.
  std::unique_ptr<TSlot, TCloseSlot> transient_;
};

TDescriptorCache& Descriptors() {
  thread_local TDescriptorCache cache;
  return cache;
}

// Output room for a conversion: a stack area for short texts, the C heap
// beyond; grows by doubling with the bytes kept.
class TOutputArea {
 public:
  explicit TOutputArea(size_t Size) {
    if (Size <= sizeof local_) {
      size_ = sizeof local_;
    } else {
      Grow(Size);
    }
  }
  ~TOutputArea() {
    if (heap_ != nullptr) std::free(heap_);
  }
  TOutputArea(const TOutputArea&) = delete;
  TOutputArea& operator=(const TOutputArea&) = delete;

  char* Data() { return heap_ != nullptr ? heap_ : local_; }
  size_t Size() const { return size_; }
  void Double(size_t Used) {
    if (size_ > SIZE_MAX / 4) throw std::bad_alloc();
    Grow(size_ * 2, Used);
  }

 private:
  void Grow(size_t Size, size_t Used = 0) {
    char* p = static_cast<char*>(std::realloc(heap_, Size));
    if (p == nullptr) throw std::bad_alloc();
    if (heap_ == nullptr && Used > 0) std::memcpy(p, local_, Used);
    heap_ = p;
    size_ = Size;
  }

  char local_[1024];
  char* heap_ = nullptr;
  size_t size_ = 0;
};

// Runs the conversion of Text on Cd into Result; false when the text holds a
// sequence iconv refuses and Ignore is off.
bool Convert(iconv_t Cd, std::string_view Text, bool Ignore, std::string& Result) {
  iconv(Cd, nullptr, nullptr, nullptr, nullptr);
  const size_t room =
      Text.size() > SIZE_MAX / 8 ? SIZE_MAX / 2 : std::max<size_t>(16, Text.size() * 5);
  TOutputArea area(room);
  char* in = const_cast<char*>(Text.data());
  size_t in_left = Text.size();
  size_t used = 0;
  // The text, then the closing shift sequence (a null input).
  for (bool flushing = false;;) {
    char* out = area.Data() + used;
    size_t out_left = area.Size() - used;
    const char* in_before = in;
    const size_t r = flushing ? iconv(Cd, nullptr, nullptr, &out, &out_left)
                              : iconv(Cd, &in, &in_left, &out, &out_left);
    const int error = errno;
    used = size_t(out - area.Data());
    if (r != size_t(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (error == E2BIG) {
      area.Double(used);
      continue;
    }
    if (!Ignore) return false;
    if (flushing) break;
    if (error == EILSEQ) {
      // glibc reports the skipped sequences once it has gone through the
      // input; should it stop early, go on from where it stopped.
      if (in_left == 0) {
        flushing = true;
      } else if (in == in_before) {
        ++in;  // never stall on a byte it refuses to skip
        --in_left;
      }
      continue;
    }
    // EINVAL: an incomplete sequence at the very end is dropped.
    flushing = true;
  }
  Result.assign(area.Data(), used);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Error information and handlers

void* TIconvErrorInfo::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IIconvErrorInfo>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

TIconvErrorHandlerResult TSaveIconvErrorHandler::HandleError(IIconvErrorInfo* ErrorInfo) {
  had_error_ = true;
  if (!error_info_) error_info_ = core::Ref<IIconvErrorInfo>(ErrorInfo);
  return iehrIgnore;
}

void* TSaveIconvErrorHandler::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IIconvErrorHandler>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

std::string EIconvError::Text(std::string_view Source, std::string_view Target) {
  return core::SafeFormat("iconv could not init conversion from '%s' to '%s'", {Source, Target});
}

core::Ref<IIconvErrorInfo> EIconvError::MakeInfo(std::string_view Source, std::string_view Target) {
  return core::Ref<IIconvErrorInfo>::Adopt(
      core::New<TIconvErrorInfo>(std::string(Source), std::string(Target)));
}

// ---------------------------------------------------------------------------
// Names

void MapCharsetAlias(std::string& Name) {
  static constexpr struct {
    std::string_view Alias, Name;
  } kAliases[] = {
      {"gb2312", "gbk"},
      {"gb18030", "gbk"},
      {"x-gbk", "gbk"},
      {"unicode", "ucs-2le"},
      {"ks_c_5601-1987", "euc-kr"},
      {"8859-1", "iso-8859-1"},
      {"iso-8859-8-i", "iso-8859-8"},
      {"big5", "big5-hkscs"},
  };
  for (const auto& alias : kAliases) {
    if (Name == alias.Alias) {
      Name.assign(alias.Name);
      return;
    }
  }
}

void NormalizeCharsetName(std::string& Name) {
  for (char& c : Name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const size_t slash = Name.find('/');
  if (slash == std::string::npos) {
    MapCharsetAlias(Name);
    return;
  }
  std::string first = Name.substr(0, slash);
  MapCharsetAlias(first);
  Name.replace(0, slash, first);
}

// ---------------------------------------------------------------------------
// Conversion

std::string ConvertCharsetRaw(std::string_view FromCharset, std::string_view ToCharset,
                              std::string_view Text) {
  const TConverter converter = Descriptors().Open(FromCharset, ToCharset);
  std::string result;
  if (!Convert(converter.Descriptor, Text, converter.Ignore, result)) return std::string(Text);
  return result;
}

std::string ConvertCharset(std::string_view FromCharset, std::string_view ToCharset,
                           std::string_view Text, IIconvErrorHandler* Handler) {
  try {
    return ConvertCharsetRaw(FromCharset, ToCharset, Text);
  } catch (const EIconvError& e) {
    const TIconvErrorHandlerResult policy =
        Handler != nullptr ? Handler->HandleError(e.ErrorInfo.get()) : iehrLog;
    if (policy == iehrRaise) throw;
    if (policy == iehrLog) LogIconvFailure(e);
    return std::string(Text);
  }
}

sys::TCSAnsiString& LastLoggedIconvPair() {
  static sys::TCSAnsiString pair;
  return pair;
}

void LogIconvFailure(const EIconvError& E) {
  std::string key;
  if (E.ErrorInfo) key = E.ErrorInfo->Source() + "/" + E.ErrorInfo->Target();
  if (LastLoggedIconvPair().SetIfChanged(key)) sys::LogErrorException(E);
}

}  // namespace streams
