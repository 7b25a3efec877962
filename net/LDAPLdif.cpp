/*
 * Turns LDIF attribute text into add or modify requests for one DN, and turns search results back
 * into LDIF text. Inbound text is unfolded into logical lines, gathered into attribute records,
 * converted to the library's null-terminated change arrays and sent through LDAPAdd or LDAPModify.
 * An add that fails for want of a parent can create the domain entries above it and is then sent
 * once more. Outbound entries are walked through the driver and written line by line, with secret
 * values masked for traces. Both directions consult the same list of binary attribute names, so
 * what the writer encodes after a single colon the reader decodes again.
 */
#include "net/LDAPLdif.h"

#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <cstddef>

#include "core/Base64.h"
#include "core/StringEncodings.h"
#include "net/LDAPOperations.h"
#include "system/MiscUnit.h"

namespace net {

// Op values are copied unchanged into mod_op, so these constants must equal the library's own.
static_assert(LDAPModAdd == LDAP_MOD_ADD && LDAPModReplace == LDAP_MOD_REPLACE &&
              LDAPModBValues == LDAP_MOD_BVALUES);
// BuildMods hands the library pointers to TLDAPBerVal through a reinterpret_cast; that works only
// while size, member offsets and length width match berval.
static_assert(sizeof(TLDAPBerVal) == sizeof(berval) &&
              offsetof(TLDAPBerVal, bv_len) == offsetof(berval, bv_len) &&
              offsetof(TLDAPBerVal, bv_val) == offsetof(berval, bv_val) &&
              sizeof(TLDAPBerVal::bv_len) == sizeof(ber_len_t));

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The longest name compared when consecutive lines are merged into a record.
constexpr size_t kMaxMergedNameLength = 255;

// Changes A to Z only, without the locale, so the bytes of UTF-8 sequences pass through untouched.
char LowerAscii(char C) {
  return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
}

bool EqualIgnoreCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  return true;
}

std::string LowerAsciiText(std::string_view S) {
  std::string lower(S);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

// Drops every byte up to 32 at both ends, not just blanks. The cast to uint8_t matters: with a
// signed char, UTF-8 bytes from 0x80 up would count as negative and be trimmed too.
std::string TrimControls(std::string_view S) {
  size_t begin = 0, end = S.size();
  while (begin < end && uint8_t(S[begin]) <= 32) ++begin;
  while (end > begin && uint8_t(S[end - 1]) <= 32) --end;
  return std::string(S.substr(begin, end - begin));
}

// Inserted text is not scanned again, so replacing a backslash by two ends after one pass. From
// must not be empty: an empty match would never move the start on.
std::string ReplaceAll(std::string_view S, std::string_view From, std::string_view To) {
  std::string out;
  out.reserve(S.size());
  size_t start = 0;
  for (size_t at = S.find(From); at != std::string_view::npos; at = S.find(From, start)) {
    out.append(S.substr(start, at - start));
    out.append(To);
    start = at + From.size();
  }
  out.append(S.substr(start));
  return out;
}

// True when Value can stand as text after "name: ": no NUL, CR or LF, not
// starting with a blank, ":" or "<", not ending with a blank or another
// byte up to 32 (which the reader trims).
bool IsLDIFText(std::string_view Value) {
  if (Value.empty()) return true;
  const char first = Value.front();
  if (first == ' ' || first == ':' || first == '<' || uint8_t(Value.back()) <= 32) return false;
  // The explicit length 3 keeps the leading NUL in the set; without it the view would end there
  // and be empty.
  return Value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Appends one "name: value" line: Base64 after a single colon for binary
// attributes, after "::" for values that cannot stand as text.
void AppendLDIFLine(std::string& Text, std::string_view Name, std::string_view Value, bool Binary) {
  Text.append(Name);
  if (Binary) {
    Text.append(": ");
    Text.append(core::EncodeBase64(Value));
  } else if (IsLDIFText(Value)) {
    Text.append(": ");
    Text.append(Value);
  } else {
    // A value " x" would lose its leading blank on reading, so it is written as ":: IHg=".
    Text.append(":: ");
    Text.append(core::EncodeBase64(Value));
  }
  Text.append(kCrLf);
}

// Appends up to MaxEntries entries to Text, each closed by an empty line; zero or a negative limit
// means no limit. A given FirstEntry starts the walk there and Result is not consulted, which lets
// a caller continue within a result.
void EntriesToLDIF(std::string& Text, TLDAPDriver& Driver, PLDAP Connection, PLDAPMessage Result,
                   int32_t MaxEntries, PLDAPMessage FirstEntry, bool HideSecrets) {
  int32_t count = 0;
  PLDAPMessage entry = FirstEntry;
  if (entry == nullptr && Result != nullptr) entry = Driver.FirstEntry(Connection, Result);
  for (; entry != nullptr; entry = Driver.NextEntry(Connection, entry)) {
    AppendLDIFLine(Text, "dn", Driver.GetDN(Connection, entry), false);
    PBerElement ber = nullptr;
    for (std::string name = Driver.FirstAttribute(Connection, entry, ber); !name.empty();
         name = Driver.NextAttribute(Connection, entry, ber)) {
      const bool secret = HideSecrets && IsSecretAttribute(name);
      const bool binary = IsBinaryAttribute(name);
      TBerValArray values = Driver.GetValuesLen(Connection, entry, name);
      // Moving on here still runs the loop's NextAttribute step; there is no array to free.
      if (values == nullptr) continue;
      for (TBerValArray value = values; *value != nullptr; ++value) {
        if (secret) {
          // Each value gets its own masked line, so a trace still shows how many there are. Binary
          // is false to keep the mask readable instead of encoding it.
          AppendLDIFLine(Text, name, "***", false);
        } else {
          AppendLDIFLine(Text, name, std::string_view((*value)->bv_val, (*value)->bv_len), binary);
        }
      }
      Driver.ValueFreeLen(values);
    }
    Text.append(kCrLf);
    // Freed once per entry, after the last NextAttribute call that uses it; the next entry starts
    // with a fresh state.
    if (ber != nullptr) Driver.BerFree(ber, 0);
    ++count;
    if (MaxEntries > 0 && count >= MaxEntries) break;
  }
}

// The logical lines of LDIF text: a physical line and the lines folded into
// it (their first blank removed), each without its final CR. A line starting
// with a blank continues only a non-empty line; otherwise it stands alone.
class TLDIFLines {
 public:
  explicit TLDIFLines(std::string_view Text) : text_(Text) {}

  // Gives the next logical line and returns false once the text is used up. Empty lines are
  // returned as well, including one after a final LF, so callers must skip them. For "ab\r\n cd"
  // the result is "abcd".
  bool Next(std::string& Line) {
    if (position_ > text_.size()) return false;
    Line.assign(Physical());
    // Returning before the folding loop keeps a blank-led line from being joined to an empty one.
    if (Line.empty()) return true;
    while (position_ < text_.size() && IsBlank(text_[position_])) Line.append(Physical().substr(1));
    return true;
  }

 private:
  // The physical line at the position, without LF and one CR; moves past it.
  std::string_view Physical() {
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    position_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  // A view only: the text must outlive this object.
  std::string_view text_;
  // One past the size means exhausted. Physical sets that value after the last line, and so Next
  // tests for greater than the size, not for equality.
  size_t position_ = 0;
};

// The change arrays of Attribs for the library; Records marks the records
// that must go as bervals. Mods (the result) points into Attribs and
// Storage, which must outlive the call.
std::vector<LDAPMod*> BuildMods(TLDAPAttribs& Attribs, const std::vector<bool>& Whole,
                                std::vector<LDAPMod>& Storage) {
  // Sized once, before any address is taken: mods keeps pointers to these elements, and growing
  // the vector later would leave them dangling.
  Storage.assign(Attribs.size(), LDAPMod{});
  std::vector<LDAPMod*> mods;
  mods.reserve(Attribs.size() + 1);
  for (size_t r = 0; r < Attribs.size(); ++r) {
    TLDAPAttrib& attrib = Attribs[r];
    LDAPMod& mod = Storage[r];
    // Set on the record itself, so the test below and the mod_op already copied must agree; keep
    // this line ahead of both.
    if (Whole[r]) attrib.Op |= LDAPModBValues;
    mod.mod_op = attrib.Op;
    mod.mod_type = attrib.Name.data();
    if (attrib.Op & LDAPModBValues) {
      attrib.BerVals.clear();
      attrib.BerValPointers.clear();
      // All bervals are stored before their addresses are collected in the second loop, since
      // push_back may move the earlier ones. Lengths travel with the data, so values may contain
      // zero bytes.
      for (std::string& value : attrib.Values)
        attrib.BerVals.push_back({uint64_t(value.size()), value.data()});
      for (TLDAPBerVal& berval : attrib.BerVals)
        attrib.BerValPointers.push_back(reinterpret_cast<PBerVal>(&berval));
      attrib.BerValPointers.push_back(nullptr);
      mod.mod_bvalues = attrib.BerValPointers.data();
    } else {
      attrib.ValuePointers.clear();
      attrib.ValuePointersW.clear();
      for (std::string& value : attrib.Values) attrib.ValuePointers.push_back(value.data());
      for (std::u16string& value : attrib.ValuesW) attrib.ValuePointersW.push_back(value.data());
      attrib.ValuePointers.push_back(nullptr);
      attrib.ValuePointersW.push_back(nullptr);
      mod.mod_values = attrib.ValuePointers.data();
    }
    mods.push_back(&mod);
  }
  mods.push_back(nullptr);
  return mods;
}

// Declared ahead because CreateDomainParents and ApplyLDIFText call each other. The recursion is
// one level deep: parents are added with CreateParents false.
int32_t ApplyLDIFText(TLDAPDriver& Driver, PLDAP Connection, const std::string& DN,
                      std::string_view LDIFText, bool Add, bool CreateParents, bool SkipEmpty);

// Adds the "dc=" entries above DN, the top first; results are ignored
// (parents that exist already simply fail). DN itself is no parent, also
// when it is a "dc=" entry.
void CreateDomainParents(TLDAPDriver& Driver, PLDAP Connection, const std::string& DN) {
  const size_t at = LowerAsciiText(DN).find("dc=");
  if (at == std::string::npos) return;
  // True when nothing but blanks or control bytes precedes the first "dc=", so that the first part
  // is the RDN of DN itself.
  const bool dn_is_dc = TrimControls(std::string_view(DN).substr(0, at)).empty();
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(DN).substr(at);
  while (true) {
    const size_t comma = rest.find(',');
    std::string part = TrimControls(rest.substr(0, comma));
    if (!part.empty()) parts.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string parent;
  // Runs from the last part to the first, so each parent exists before its child is tried.
  // "CN=x,DC=a,DC=b" adds "DC=b" and then "DC=a,DC=b"; "DC=a,DC=b" adds only "DC=b".
  for (size_t k = parts.size(); k-- > 0;) {
    if (dn_is_dc && k == 0) break;
    parent = parent.empty() ? parts[k] : parts[k] + "," + parent;
    const size_t equals = parts[k].find('=');
    const std::string value =
        equals == std::string::npos ? std::string() : parts[k].substr(equals + 1);
    std::string text = "objectClass: dcObject\r\nobjectClass: organization\r\n";
    // Goes through the line writer so that a value that cannot stand as text is encoded and
    // survives the parse that follows.
    AppendLDIFLine(text, "dc", value, false);
    text += "description: root\r\no: Organization";
    ApplyLDIFText(Driver, Connection, parent, text, true, false, false);
  }
}

// Parses the whole text before anything is sent, so an early LDAPParamError leaves the directory
// unchanged. A "dn" line is ignored: the target is the DN argument. Text without attribute lines
// still leads to a request, whose change array holds just the final nullptr.
int32_t ApplyLDIFText(TLDAPDriver& Driver, PLDAP Connection, const std::string& DN,
                      std::string_view LDIFText, bool Add, bool CreateParents, bool SkipEmpty) {
  const int32_t op = Add ? LDAPModAdd : LDAPModReplace;
  // Read once, so a hook set halfway through the parse does not yield a partial trace.
  const bool tracing = Driver.HasOnLog();
  TLDAPAttribs attribs;
  // Kept apart from the records' Op because LDAPModsAdd overwrites Op with each merged value; a
  // mark made by an earlier value must last.
  std::vector<bool> whole;  // per record: its values go as bervals
  std::string last_name;
  int32_t last_index = -1;
  std::string log;

  TLDIFLines lines(LDIFText);
  std::string line;
  while (lines.Next(line)) {
    // Comments, and continuations of nothing, are no attribute lines.
    if (line.size() < 2 || line[0] == '#' || IsBlank(line[0])) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    if (name.empty() || EqualIgnoreCase(name, "dn")) continue;
    // Change records are not this routine's input, and a name with a zero
    // byte cannot reach the library whole.
    if (EqualIgnoreCase(name, "changetype") || name.find('\0') != std::string::npos)
      return LDAPParamError;

    size_t start = colon + 1;
    bool decode = false, flagged = false;
    // One colon means text, two mean Base64, and three mean Base64 with the berval flag put into
    // the record's Op. "x::: QQ==" thus gives the value "A", flagged.
    if (start < line.size() && line[start] == ':') {
      decode = true;
      ++start;
      if (start < line.size() && line[start] == ':') {
        flagged = true;
        ++start;
      }
    }
    while (start < line.size() && line[start] == ' ') ++start;
    size_t end = line.size();
    while (end > start && uint8_t(line[end - 1]) <= 32) --end;
    std::string value = line.substr(start, end - start);
    const bool binary = IsBinaryAttribute(name);
    // Binary attributes are decoded even after a single colon, the form AppendLDIFLine writes for
    // them.
    if (decode || binary) value = core::DecodeBase64(value);
    const bool as_bervals = decode || binary || flagged || value.find('\0') != std::string::npos;

    // Only neighbouring lines with the same spelling, case included, share a record; a name that
    // returns after another one starts a new record. At the first line last_name is empty and
    // cannot match, since empty names were skipped.
    const int32_t index = name.substr(0, kMaxMergedNameLength) == last_name ? last_index : -1;
    last_index =
        LDAPModsAdd(attribs, op | (flagged ? LDAPModBValues : 0), name, value, index, SkipEmpty);
    // Grows along with attribs, as BuildMods reads one mark per record.
    whole.resize(attribs.size(), false);
    // One such value switches the whole record, because a record is sent either as C strings or as
    // bervals, not as a mixture.
    if (as_bervals) whole[size_t(last_index)] = true;
    if (tracing)
      log = sys::AppendWithSeparator(
          log, ",", name + ": " + (IsSecretAttribute(name) ? std::string("***") : value));
    last_name = name.substr(0, kMaxMergedNameLength);
  }

  std::vector<LDAPMod> storage;
  std::vector<LDAPMod*> mods = BuildMods(attribs, whole, storage);
  int32_t code = 0;
  if (Add) {
    code = LDAPAdd(Connection, DN, mods.data());
    if (code == LDAPNoSuchObject && CreateParents) {
      CreateDomainParents(Driver, Connection, DN);
      // The change arrays can be sent again as they are: attribs and storage have not been touched
      // since BuildMods.
      code = LDAPAdd(Connection, DN, mods.data());
    }
  } else {
    code = LDAPModify(Connection, DN, mods.data());
  }
  // Logged after the request whatever its code; the text holds the decoded values, with secret
  // ones already masked.
  if (tracing) Driver.Log("attributes: " + log);
  return code;
}

}  // namespace

// ---------------------------------------------------------------------------
// Change records

int32_t LDAPModsAdd(TLDAPAttribs& Attribs, int32_t Op, const std::string& Name,
                    const std::string& Value, int32_t Index, bool SkipEmpty) {
  // A negative or out-of-range Index appends a record, while a valid one adds to that record.
  // Callers feed the returned index back in to collect several values under one name.
  if (Index < 0 || size_t(Index) >= Attribs.size()) {
    Attribs.emplace_back();
    Index = int32_t(Attribs.size() - 1);
  }
  TLDAPAttrib& attrib = Attribs[size_t(Index)];
  // Set on every call, so for an existing record the latest Op and Name win.
  attrib.Op = Op;
  attrib.Name = Name;
  attrib.NameW = core::ToWideString(Name, true);
  // A skipped empty value still leaves its record behind. In a modify with replace, a record
  // without values asks the server to remove the attribute.
  if (!(SkipEmpty && Value.empty())) {
    attrib.Values.push_back(Value);
    attrib.ValuesW.push_back(core::ToWideString(Value, true));
  }
  return Index;
}

void LDAPModsClear(TLDAPAttribs& Attribs) {
  Attribs.clear();
}

int32_t ApplyLDIF(PLDAP Connection, const std::string& DN, std::string_view LDIFText, bool Add,
                  bool CreateParents, bool SkipEmpty) {
  // Holding this reference keeps the driver alive until the request is done, even if
  // FreeLDAPDriver runs meanwhile.
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  return ApplyLDIFText(*driver, Connection, DN, LDIFText, Add, CreateParents, SkipEmpty);
}

// ---------------------------------------------------------------------------
// Writing LDIF

std::string LDAPEntriesToLDIF(PLDAP Connection, PLDAPMessage Result, int32_t MaxEntries,
                              PLDAPMessage FirstEntry) {
  std::string text;
  if (const auto driver = LDAPDriver())
    EntriesToLDIF(text, *driver, Connection, Result, MaxEntries, FirstEntry, false);
  return text;
}

// Writes all entries of Result with secret values masked; gives an empty text without a driver or
// a result.
std::string LDAPTraceLDIF(PLDAP Connection, PLDAPMessage Result) {
  std::string text;
  const auto driver = LDAPDriver();
  if (driver && Result != nullptr)
    EntriesToLDIF(text, *driver, Connection, Result, 0, nullptr, true);
  return text;
}

// ---------------------------------------------------------------------------
// Attribute names

bool IsBinaryAttribute(std::string_view Name) {
  // Must be lower case for readability only, as the comparison ignores case, but names must match
  // in full. Adding one changes both the writing and the reading of that attribute.
  static constexpr std::string_view kNames[] = {"objectguid",       "thumbnailphoto",  "objectsid",
                                                "ms-ds-creatorsid", "operatingsystem", "logonhours",
                                                "jpegphoto"};
  for (std::string_view known : kNames)
    if (EqualIgnoreCase(Name, known)) return true;
  return false;
}

// The known names are pure ASCII, so a wider character rules out a match, and narrowing the rest
// loses nothing.
bool IsBinaryAttribute(std::u16string_view Name) {
  std::string ascii;
  ascii.reserve(Name.size());
  for (char16_t c : Name) {
    if (c >= 0x80) return false;
    ascii += char(c);
  }
  return IsBinaryAttribute(std::string_view(ascii));
}

// Matches parts of names as well, so "myPasswordHint" counts as secret; "unicodepwd" is listed
// because it contains neither word.
bool IsSecretAttribute(std::string_view Name) {
  const std::string lower = LowerAsciiText(Name);
  return lower == "userpassword" || lower == "unicodepwd" ||
         lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

// ---------------------------------------------------------------------------
// DN values

std::string GetDNAttribute(std::string_view DN, std::string_view AttrName) {
  if (AttrName.empty()) return {};
  bool rdn_start = true;
  size_t i = 0;
  while (i < DN.size()) {
    if (rdn_start) {
      rdn_start = false;
      size_t type = i;
      while (type < DN.size() && IsBlank(DN[type])) ++type;
      const size_t equals = type + AttrName.size();
      if (equals < DN.size() && DN[equals] == '=' &&
          EqualIgnoreCase(DN.substr(type, AttrName.size()), AttrName)) {
        const size_t start = equals + 1;
        size_t end = start;
        while (end < DN.size() && DN[end] != ',') end += DN[end] == '\\' ? 2 : 1;
        // A lone backslash at the very end makes the scan step one past the text, so the end is
        // pulled back.
        end = std::min(end, DN.size());
        return UnescapeDNValue(DN.substr(start, end - start));
      }
    }
    const char c = DN[i];
    if (c == '\\') {
      // Skips the escaped character too, so an escaped comma or plus does not start a new RDN.
      i += 2;
      continue;
    }
    if (c == ',' || c == '+') rdn_start = true;
    ++i;
  }
  return {};
}

std::string EscapeDNValue(std::string_view Value) {
  // Backslashes are doubled first; done later, the ones added before commas and equals signs would
  // be doubled as well. "a=b\c" becomes "a\=b\\c".
  return ReplaceAll(ReplaceAll(ReplaceAll(Value, "\\", "\\\\"), ",", "\\,"), "=", "\\=");
}

std::string UnescapeDNValue(std::string_view Value) {
  // Undoes the three replacements of EscapeDNValue in reverse order; other backslash sequences,
  // such as "\+", stay as they are.
  return ReplaceAll(ReplaceAll(ReplaceAll(Value, "\\=", "="), "\\,", ","), "\\\\", "\\");
}

}  // namespace net
