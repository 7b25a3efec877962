// Mail addresses of the MIME unit: the bare address out of a header value,
// its domain and local part, syntax checks, the splitting of address-list
// headers into addresses and display names, and the writing of address
// lists with RFC 822 quoting and RFC 2047-encoded names. Mail and MIME
// (MimeUnit).
//
// Stateless functions on byte strings; none raises for malformed text: an
// extraction gives what its steps leave (possibly "" or "<>"), a check gives
// false. Positions are 1-based, 0 for none.
#pragma once

#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "mail/MimeEncodings.h"

namespace mail {

// RFC 5322 atom text plus the dot: letters, digits, '.' and
// ! # $ % & ' * + - / = ? ^ _ ` { | } ~.
inline constexpr std::string_view AtomCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.!#$%&'*+-/=?^_`{|}~";

// The bare address of Text (a display name and the address in angle
// brackets, or a plain address), trimmed:
// - with a '<': a Text that begins with '<', ends with '>' and has an '@'
//   outside quotes gives what stands between them; otherwise the trimmed
//   text between the last '<' and the last '>' ("" when no '>' follows);
// - without one, and with StripComments, StripAddressComments(S, true) when
//   the text holds '(' or a blank;
// then one '.' at the end is removed, with Filter the text goes through
// FilterAddressChars(S, ExtraChars), and unless NoBrackets it is put between
// '<' and '>'.
std::string ExtractMailAddress(std::string_view Text, bool NoBrackets = false,
                               bool StripComments = false, bool Filter = false,
                               std::string_view ExtraChars = {});

// The 1-based position of the first Ch of Text outside double-quoted
// sections; 0 when none. A double quote opens or closes a section unless a
// backslash inside the section escapes it; outside, a backslash is an
// ordinary byte.
int PosOutsideQuotes(char Ch, std::string_view Text);

// The lower-cased text after the first '@' outside quotes of the bare
// address (ExtractMailAddress with NoBrackets); "" when there is none.
std::string MailAddressDomain(std::string_view Address);

// The bare address (ExtractMailAddress with NoBrackets, case kept) before
// its first '@' outside quotes; the whole bare address when there is none.
std::string MailAddressLocalPart(std::string_view Address);

// Text without its comments: while it holds '(', the text from the first '('
// through the first ')' is deleted (a missing ')' counts as standing right
// after the '(', so the '(' and the byte after it go; a ')' before the '('
// stops the loop). Comments do not nest. With RemoveBlanks and a blank
// left, every blank is removed and the result trimmed.
std::string StripAddressComments(std::string_view Text, bool RemoveBlanks);

// The first 255 bytes of Text reduced to AtomCharacters, '@' and the bytes
// of ExtraChars (a zero byte never), in their order.
std::string FilterAddressChars(std::string_view Text, std::string_view ExtraChars = {});

// Whether Address is a syntactically valid mail address: a local part of
// AtomCharacters (double quotes around it are dropped first) and a domain,
// neither beginning or ending with '.' nor holding "..". The domain is a
// literal in square brackets (an IPv4 address, or "IPv6:" and an IPv6
// address) or bytes below 127 that are letters, digits, '-', '.', '[' or
// ']' (bytes from 127 on pass, for internationalised names). With
// AllowSourceRoute, a leading "@r1,@r2:" route whose parts are '@' and
// AtomCharacters is allowed.
bool IsValidMailAddress(std::string_view Address, bool AllowSourceRoute = false);

// Whether every ';'-separated item of Text (trimmed) is valid by
// IsValidMailAddress; false for an empty Text or an empty item.
bool IsValidMailAddressList(std::string_view Text, bool AllowSourceRoute = false);

// Whether every ';'-separated item of Text (trimmed) is non-empty and made
// of AtomCharacters only; false for an empty Text.
bool IsAtomList(std::string_view Text);

// An address from its parts: LocalPart (quoted when needed) + "@" + Domain
// (left out when empty or beginning with '@'); with a DisplayName (quoted
// when needed) that name, a blank and the address in angle brackets. A
// display name needs quotes when it holds a control byte, DEL, a blank or
// one of ( ) < > @ , ; : \ " . [ ]; a local part when it holds one of them
// but '.', or begins or ends with '.', or holds "..". A text in square
// brackets is never quoted unless QuoteBracketed. Quoting escapes '"' and
// '\' with a backslash; a text that already begins with '"' loses that quote
// and a final '"' or '\' instead, so it is not quoted twice. CR and LF are
// dropped from every part. "" when LocalPart is empty and no DisplayName is
// given.
std::string FormatAddressParts(std::string_view DisplayName, std::string_view LocalPart,
                               std::string_view Domain, bool QuoteBracketed = false);

// With an empty Name, ExtractMailAddress(Address, NoBrackets). Otherwise
// Name in double quotes ('"' and '\' escaped, a Name already beginning with
// '"' not quoted twice), a blank and the bare address in angle brackets
// (NoBrackets does not apply). CR and LF are dropped from both.
std::string FormatMailAddress(std::string_view Name, std::string_view Address,
                              bool NoBrackets = false);

// Splits an address-list header into its entries and adds one address to
// Addresses and one display name to Names (either may be nullptr) per
// entry, in order. Entries are separated by ',' and ';' outside double
// quotes (an escaped quote does not count); an empty entry (after a final
// ';', say) is kept, an empty Text gives none. A group name ("name:" before
// any '@' or '<', in an entry not beginning with '@') is dropped from its
// entry. Each entry:
// - with DecodeWords, DecodeHeaderWords(entry, dmUTF8) first;
// - with a '<', the name is the trimmed text before the last '<' and the
//   address the text from there on; with UnquoteNames a name beginning with
//   '"' loses its first and last byte and every backslash escape is undone;
//   without a '<', the name is "" and the address the trimmed entry;
// - with ExtractAddresses, the address becomes ExtractMailAddress(address);
// - with Reformat, the address (without its angle brackets, put back after)
//   is split at its last '@' and rebuilt by FormatAddressParts, quoting
//   bracketed parts with QuoteBracketed or when a name was unquoted.
void ParseAddressList(std::string_view Text, core::TAnsiStrings* Addresses,
                      core::TAnsiStrings* Names, bool UnquoteNames = false,
                      bool ExtractAddresses = false, bool DecodeWords = false,
                      bool Reformat = false, bool QuoteBracketed = false);

// Address gets ExtractMailAddress(Text, NoBrackets on); Name the display name
// of Text's first entry as ParseAddressList (UnquoteNames = UnquoteName)
// gives it, "" when there is none.
void SplitMailAddress(std::string_view Text, std::string& Address, std::string& Name,
                      bool UnquoteName = false);

// The entries of ParseAddressList(Text), each as its trimmed name, a blank
// and ExtractMailAddress(address, brackets kept, Filter on), joined by
// Separator (an entry without a name begins with the blank). Entries with
// neither a name nor an address are left out.
std::string FormatAddressList(std::string_view Text, std::string_view Separator);

// Text unchanged when it holds neither a byte of 128 or more nor a ';'.
// Otherwise the entries of ParseAddressList(Text), each as
// EncodeHeaderIfNeeded(name, Charset, Encoding), a blank and
// ExtractMailAddress(address, brackets kept, Filter on, ExtraChars),
// trimmed, joined by ", ". Entries with neither a name nor an address are
// left out.
std::string EncodeAddressList(std::string_view Text, TMIMEEncoding Encoding,
                              std::string_view Charset, std::string_view ExtraChars = {});

}  // namespace mail
