/*
 * Takes mail address text apart, checks it and puts it together again. List input goes through
 * ParseAddressEntries, which splits the text into items and each item into a name and an address;
 * the list parser, the name/address splitter, the list formatter and the list encoder build on its
 * entries. Single addresses are reduced to their bare form by ExtractMailAddress, on which the
 * domain and local part getters rely. The validators run separately and change nothing: they test
 * characters against a constant table and check where dots, quotes and brackets stand. The
 * functions share no changing state.
 */
#include "mail/MimeAddresses.h"

#include <vector>

#include "mail/MimeText.h"
#include "net/SocketAddressText.h"

namespace mail {

using detail::HasHighByte;
using detail::TrimView;

namespace {

// One flag per byte value, filled at compile time, so that a character test is a single lookup.
constexpr struct TAtomTable {
  bool Atom[256];
  constexpr TAtomTable() : Atom() {
    for (const char c : AtomCharacters) Atom[static_cast<unsigned char>(c)] = true;
  }
} kAtomTable;

inline bool IsAtomChar(char C) {
  // Plain char may be signed; without the cast a byte of 128 or more could become a negative
  // index.
  return kAtomTable.Atom[static_cast<unsigned char>(C)];
}

// True for an empty text, so a caller for which empty is wrong has to test that itself.
bool IsAtomText(std::string_view S) {
  for (const char c : S)
    if (!IsAtomChar(c)) return false;
  return true;
}

// A line break inside a name or an address would otherwise split the line on which the formatted
// result stands.
std::string WithoutCRLF(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (const char c : S)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Whether a display name (or, with LocalPart, a local part) needs quotes.
bool NeedsQuotes(std::string_view S, bool LocalPart, bool QuoteBracketed) {
  if (S.empty()) return false;
  if (!QuoteBracketed && S.size() >= 2 && S.front() == '[' && S.back() == ']') return false;
  if (LocalPart && (S.front() == '.' || S.back() == '.' || S.find("..") != std::string_view::npos))
    return true;
  for (const char c : S) {
    const auto b = static_cast<unsigned char>(c);
    // Blanks and control characters force quotes, so a two-word name such as Ann Smith is always
    // quoted. Bytes of 128 and above do not.
    if ((b >= 1 && b <= 32) || b == 127) return true;
    switch (c) {
      case '(':
      case ')':
      case '<':
      case '>':
      case '@':
      case ',':
      case ';':
      case ':':
      case '\\':
      case '"':
      case '[':
      case ']':
        return true;
      case '.':
        // A single inner dot is normal in a local part (ann.lee) but needs quotes in a display
        // name (J.Doe). Misplaced dots of a local part were caught above.
        if (!LocalPart) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// S between double quotes with '"' and '\' escaped; a text that already
// begins with '"' loses that quote and a final '"' or '\' instead.
std::string Quote(std::string_view S) {
  size_t begin = 0, end = S.size();
  if (!S.empty() && S.front() == '"') {
    begin = 1;
    // The test on end keeps a lone '"' from moving end before begin; it gives an empty pair of
    // quotes.
    if (end > 1 && (S.back() == '"' || S.back() == '\\')) --end;
  }
  std::string out;
  out.reserve(S.size() + 4);
  out += '"';
  for (size_t i = begin; i < end; ++i) {
    if (S[i] == '"' || S[i] == '\\') out += '\\';
    out += S[i];
  }
  out += '"';
  return out;
}

// Each ';'-separated item of Text, trimmed, to Check; false for an empty
// Text, an empty item or an item Check refuses.
template <typename TCheck>
bool EveryListItem(std::string_view Text, TCheck Check) {
  if (Text.empty()) return false;
  for (;;) {
    const size_t semi = Text.find(';');
    const std::string_view item = TrimView(Text.substr(0, semi));
    // The separator must stand between items: "a;b" passes two items to Check, while "a;b;" leaves
    // an empty last item and is refused.
    if (item.empty() || !Check(item)) return false;
    if (semi == std::string_view::npos) return true;
    Text.remove_prefix(semi + 1);
  }
}

// Neither begins nor ends with '.' nor holds "..".
bool DotsInPlace(std::string_view S) {
  return !S.empty() && S.front() != '.' && S.back() != '.' &&
         S.find("..") == std::string_view::npos;
}

bool IsValidDomain(std::string_view Domain) {
  if (Domain.size() >= 2 && Domain.front() == '[' && Domain.back() == ']') {
    const std::string_view inside = Domain.substr(1, Domain.size() - 2);
    if (net::IsIPv4Address(inside)) return true;
    if (!detail::StartsTextAscii("IPv6:", inside)) return false;
    // The address alone: the validator also lets blanks around it and a
    // "/" prefix length through.
    const std::string_view address = inside.substr(5);
    return address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos &&
           net::IsIPv6Address(address);
  }
  for (const char c : Domain) {
    const auto b = static_cast<unsigned char>(c);
    // The bytes of non-ASCII UTF-8 characters are let through here, so a domain written in another
    // script is accepted.
    if (b >= 127) continue;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// One entry of an address list.
struct TAddressEntry {
  // Runs from the item's last '<', bracket included, or is the whole trimmed item when there is no
  // '<'; the extract and reformat steps may then change it.
  std::string Address;
  std::string Name;
};

// The items of Text between ',' and ';' outside double quotes.
std::vector<std::string_view> SplitAddressItems(std::string_view Text) {
  std::vector<std::string_view> items;
  // Blank text has no items at all. Otherwise empty items are kept, so "a,,b" gives three. The
  // items are views into Text, which must outlive them.
  if (TrimView(Text).empty()) return items;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    // A '"' after a backslash does not open or close a quoted stretch. After a quote that is never
    // closed, the remaining separators count as text.
    if (c == '"' && (i == 0 || Text[i - 1] != '\\')) {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == ';')) {
      items.push_back(Text.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(Text.substr(start));
  return items;
}

// Item without a leading group name ("name:" before any '@' or '<').
std::string_view WithoutGroupName(std::string_view Item) {
  const std::string_view trimmed = TrimView(Item);
  if (trimmed.empty() || trimmed.front() == '@') return Item;
  const int colon = PosOutsideQuotes(':', trimmed);
  if (colon == 0) return Item;
  const int at = PosOutsideQuotes('@', trimmed), angle = PosOutsideQuotes('<', trimmed);
  // A ':' after an '@' or '<' belongs to the address, as in the source route "<@a:joe@b>", and is
  // no group name.
  if ((at != 0 && at < colon) || (angle != 0 && angle < colon)) return Item;
  // The position counts from 1, so used as an offset it already lies behind the colon: in "Team:
  // a@b" it is 5 and " a@b" remains.
  return trimmed.substr(size_t(colon));
}

// Name without its enclosing double quotes and backslash escapes.
std::string UnquoteName(std::string_view Name) {
  // Name must not be empty, since front() is read at once; ParseAddressEntries calls this only for
  // a name with text in it.
  if (Name.front() == '"') Name = Name.size() >= 2 ? Name.substr(1, Name.size() - 2) : "";
  std::string out;
  out.reserve(Name.size());
  for (size_t i = 0; i < Name.size(); ++i) {
    if (Name[i] == '\\') {
      if (++i == Name.size()) break;
    }
    out += Name[i];
  }
  return out;
}

// Address (angle brackets kept where they were) rebuilt by FormatAddressParts.
std::string ReformatAddress(std::string_view Address, bool SplitBracketed, bool QuoteBracketed) {
  const bool angled = Address.size() >= 2 && Address.front() == '<' && Address.back() == '>';
  const std::string_view bare = angled ? Address.substr(1, Address.size() - 2) : Address;
  const bool square = bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
  // The last '@' divides, so one inside a quoted local part stays there: "a@b"@c.d has the local
  // part "a@b", whose quotes FormatAddressParts renews.
  const size_t at = bare.rfind('@');
  std::string text;
  if (at == std::string_view::npos || (square && !SplitBracketed))
    text = FormatAddressParts("", bare, "", QuoteBracketed);
  else
    text = FormatAddressParts("", bare.substr(0, at), bare.substr(at + 1), QuoteBracketed);
  return angled ? "<" + text + ">" : text;
}

std::vector<TAddressEntry> ParseAddressEntries(std::string_view Text, bool UnquoteNames,
                                               bool ExtractAddresses, bool DecodeWords,
                                               bool Reformat, bool QuoteBracketed) {
  std::vector<TAddressEntry> entries;
  for (const std::string_view raw : SplitAddressItems(Text)) {
    // Declared outside the if because item becomes a view into it and is used until the end of the
    // pass.
    std::string decoded;
    std::string_view item = WithoutGroupName(raw);
    if (DecodeWords) {
      // Decoding comes after the split, so a comma or semicolon hidden in an encoded name cannot
      // cut the entry in two.
      decoded = DecodeHeaderWords(item, dmUTF8);
      item = decoded;
    }
    TAddressEntry entry;
    bool unquoted = false;
    // The last '<' begins the address; an earlier one remains part of the name.
    const size_t angle = item.rfind('<');
    if (angle != std::string_view::npos) {
      const std::string_view name = TrimView(item.substr(0, angle));
      unquoted = UnquoteNames && !name.empty();
      entry.Name = unquoted ? UnquoteName(name) : std::string(name);
      entry.Address.assign(item.substr(angle));
    } else {
      entry.Address.assign(TrimView(item));
    }
    if (ExtractAddresses) entry.Address = ExtractMailAddress(entry.Address);
    if (Reformat)
      entry.Address = ReformatAddress(entry.Address, QuoteBracketed, QuoteBracketed || unquoted);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::string ExtractMailAddress(std::string_view Text, bool NoBrackets, bool StripComments,
                               bool Filter, std::string_view ExtraChars) {
  const std::string_view s = TrimView(Text);
  std::string r;
  if (s.find('<') != std::string_view::npos) {
    // Takes everything between the outer brackets, so a '<' inside a quoted local part, as in
    // <"a<b"@c.d>, does not cut the address short as the search for the last '<' would.
    if (s.front() == '<' && s.back() == '>' && PosOutsideQuotes('@', s) > 0) {
      r.assign(s.substr(1, s.size() - 2));
    } else {
      // The last bracket pair counts. When no '>' follows the last '<', the address stays empty,
      // and is returned as "<>" if brackets are wanted.
      const size_t open = s.rfind('<'), close = s.rfind('>');
      if (close != std::string_view::npos && close > open)
        r.assign(TrimView(s.substr(open + 1, close - open - 1)));
    }
  } else if (StripComments && s.find_first_of("( ") != std::string_view::npos) {
    r = StripAddressComments(s, true);
  } else {
    r.assign(s);
  }
  // One final dot is dropped, and before the brackets are added, behind which it would no longer
  // be the last character.
  if (!r.empty() && r.back() == '.') r.pop_back();
  if (Filter) r = FilterAddressChars(r, ExtraChars);
  if (!NoBrackets) r = "<" + r + ">";
  return r;
}

// The result counts from 1 and 0 means not found. Callers also use it as the offset just behind
// the character: in "a@b" the '@' is at 2, and substr(2) is "b". A backslash escapes the next
// character only inside quotes.
int PosOutsideQuotes(char Ch, std::string_view Text) {
  bool quoted = false;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == Ch) {
      return int(i + 1);
    }
  }
  return 0;
}

std::string MailAddressDomain(std::string_view Address) {
  const std::string bare = ExtractMailAddress(Address, true);
  const int at = PosOutsideQuotes('@', bare);
  if (at == 0) return std::string();
  return detail::AsciiLowerCase(std::string_view(bare).substr(size_t(at)));
}

// An address without '@' is returned whole. Unlike the domain, the local part keeps its letter
// case.
std::string MailAddressLocalPart(std::string_view Address) {
  std::string bare = ExtractMailAddress(Address, true);
  const int at = PosOutsideQuotes('@', bare);
  if (at > 0) bare.resize(size_t(at - 1));
  return bare;
}

std::string StripAddressComments(std::string_view Text, bool RemoveBlanks) {
  std::string s(Text);
  // Each pass erases from the first '(' to the first ')'. With no ')' left, the '(' goes together
  // with the character after it, so the text still shrinks and the loop ends. A ')' before the '('
  // must stop the loop: for ")(" the length to erase would be 0 and the loop would never end.
  for (size_t open; (open = s.find('(')) != std::string::npos;) {
    size_t close = s.find(')');
    if (close == std::string::npos)
      close = open + 1;
    else if (close < open)
      break;
    s.erase(open, close - open + 1);
  }
  if (RemoveBlanks && s.find(' ') != std::string::npos) {
    std::string packed;
    packed.reserve(s.size());
    for (const char c : s)
      if (c != ' ') packed += c;
    s.assign(TrimView(packed));
  }
  return s;
}

std::string FilterAddressChars(std::string_view Text, std::string_view ExtraChars) {
  std::string out;
  // The limit of 255 applies to the bytes read, not to those kept; what follows is dropped.
  for (const char c : Text.substr(0, 255))
    if (IsAtomChar(c) || c == '@' || (c != '\0' && ExtraChars.find(c) != std::string_view::npos))
      out += c;
  return out;
}

bool IsValidMailAddress(std::string_view Address, bool AllowSourceRoute) {
  if (AllowSourceRoute && !Address.empty() && Address.front() == '@') {
    const size_t colon = Address.find(':');
    if (colon != std::string_view::npos) {
      std::string_view route = Address.substr(0, colon);
      for (;;) {
        const size_t comma = route.find(',');
        const std::string_view hop = route.substr(0, comma);
        if (hop.size() < 2 || hop.front() != '@' || !IsAtomText(hop.substr(1))) return false;
        if (comma == std::string_view::npos) break;
        route.remove_prefix(comma + 1);
      }
      Address.remove_prefix(colon + 1);
    }
  }
  // The first '@' divides, so a second one falls into the domain, where IsValidDomain refuses it.
  const size_t at = Address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = Address.substr(0, at);
  const std::string_view domain = Address.substr(at + 1);
  if (domain.empty()) return false;
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"')
    local = local.substr(1, local.size() - 2);
  // The test for empty lets the quoted empty local part ""@c.d through, which DotsInPlace alone
  // would refuse.
  if (!local.empty() && !DotsInPlace(local)) return false;
  return IsAtomText(local) && DotsInPlace(domain) && IsValidDomain(domain);
}

bool IsValidMailAddressList(std::string_view Text, bool AllowSourceRoute) {
  return EveryListItem(
      Text, [&](std::string_view Item) { return IsValidMailAddress(Item, AllowSourceRoute); });
}

bool IsAtomList(std::string_view Text) {
  return EveryListItem(Text, IsAtomText);
}

std::string FormatAddressParts(std::string_view DisplayName, std::string_view LocalPart,
                               std::string_view Domain, bool QuoteBracketed) {
  const std::string name = WithoutCRLF(DisplayName), local = WithoutCRLF(LocalPart),
                    domain = WithoutCRLF(Domain);
  std::string address;
  if (!local.empty()) {
    address = NeedsQuotes(local, true, QuoteBracketed) ? Quote(local) : local;
    if (!domain.empty() && domain.front() != '@') address += "@" + domain;
  }
  if (name.empty()) return address;
  return (NeedsQuotes(name, false, QuoteBracketed) ? Quote(name) : name) + " <" + address + ">";
}

std::string FormatMailAddress(std::string_view Name, std::string_view Address, bool NoBrackets) {
  const std::string name = WithoutCRLF(Name), address = WithoutCRLF(Address);
  if (name.empty()) return ExtractMailAddress(address, NoBrackets);
  // A name is quoted here whether it needs it or not, and the address then has brackets whatever
  // NoBrackets says.
  return Quote(name) + " <" + ExtractMailAddress(address, true) + ">";
}

void ParseAddressList(std::string_view Text, core::TAnsiStrings* Addresses,
                      core::TAnsiStrings* Names, bool UnquoteNames, bool ExtractAddresses,
                      bool DecodeWords, bool Reformat, bool QuoteBracketed) {
  for (TAddressEntry& entry : ParseAddressEntries(Text, UnquoteNames, ExtractAddresses, DecodeWords,
                                                  Reformat, QuoteBracketed)) {
    // Either list may be null. Entries are appended without clearing; each entry adds to both, so
    // lists of equal length at the start keep matching indexes.
    if (Addresses != nullptr) Addresses->Add(std::move(entry.Address));
    if (Names != nullptr) Names->Add(std::move(entry.Name));
  }
}

void SplitMailAddress(std::string_view Text, std::string& Address, std::string& Name,
                      bool UnquoteName) {
  // Meant for a single address: the address is taken from the whole Text, the name from its first
  // entry. Text must not be a view of the string passed as Address, which is overwritten before
  // Text is parsed.
  Address = ExtractMailAddress(Text, true);
  const std::vector<TAddressEntry> entries =
      ParseAddressEntries(Text, UnquoteName, false, false, false, false);
  Name = entries.empty() ? std::string() : entries.front().Name;
}

std::string FormatAddressList(std::string_view Text, std::string_view Separator) {
  std::string out;
  for (const TAddressEntry& entry : ParseAddressEntries(Text, false, false, false, false, false)) {
    // The ';' that closes a group leaves an empty entry behind it, as in "Team: a@b;", which would
    // otherwise be written as "<>".
    if (entry.Name.empty() && entry.Address.empty()) continue;
    if (!out.empty()) out += Separator;
    out += entry.Name;
    out += ' ';
    out += ExtractMailAddress(entry.Address, false, false, true);
  }
  return out;
}

std::string EncodeAddressList(std::string_view Text, TMIMEEncoding Encoding,
                              std::string_view Charset, std::string_view ExtraChars) {
  // ASCII text without ';' is returned exactly as given, without parsing. A ';' forces a rebuild,
  // which joins the entries with ", " instead.
  if (!HasHighByte(Text) && Text.find(';') == std::string_view::npos) return std::string(Text);
  std::string out;
  for (const TAddressEntry& entry : ParseAddressEntries(Text, false, false, false, false, false)) {
    if (entry.Name.empty() && entry.Address.empty()) continue;
    if (!out.empty()) out += ", ";
    // Only the name is encoded, because encoded words may not stand inside an address; the address
    // is filtered instead, with ExtraChars let through.
    const std::string piece = EncodeHeaderIfNeeded(entry.Name, Charset, Encoding) + " " +
                              ExtractMailAddress(entry.Address, false, false, true, ExtraChars);
    out += TrimView(piece);
  }
  return out;
}

}  // namespace mail
