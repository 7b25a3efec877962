/*
 * Reads package name, version, label, icon path and permissions from an APK held in memory.
 * ReadApk has ZipEntry unpack the binary manifest and the resource table, ParseManifest collects
 * attributes as typed values, and ResourceTable turns references among them into strings. Offsets
 * and lengths come from the data itself. StringPool and ResourceTable point to the bytes instead
 * of copying them, so the bytes must outlive them.
 */
#include "ApkFile.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

// Little-endian: the bytes 34 12 give 0x1234. A read past the end gives the same 0 as a stored
// zero, so callers test signatures and chunk sizes to tell the two apart.
uint16_t U16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t U32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

// Entries of a package are small; a larger size is a damaged or hostile archive.
constexpr size_t kMaxEntrySize = 64u << 20;

// Negative window bits select raw deflate, as zip entries have no zlib header. One call with
// Z_FINISH is enough because the output buffer already has the full expected size.
std::optional<std::string> Inflate(const std::string& data, size_t expected) {
  if (expected > kMaxEntrySize) return std::nullopt;
  std::string out(expected, '\0');
  z_stream zs = {};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  // A stream that ends short would leave zero bytes at the tail of out, so the length must match
  // too.
  if (rc != Z_STREAM_END || zs.total_out != expected) return std::nullopt;
  return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A string pool chunk (type 0x0001) starting at `at`.
class StringPool {
 public:
  StringPool() = default;
  // Both starts are relative to the chunk: the offset table follows the header, and each offset in
  // it counts from strings_.
  StringPool(const std::string& b, size_t at) : b_(&b), at_(at) {
    count_ = U32(b, at + 8);
    utf8_ = (U32(b, at + 16) & 0x100) != 0;
    strings_ = at + U32(b, at + 20);
    offsets_ = at + U16(b, at + 2);
  }

  std::string Get(uint32_t index) const {
    // Also covers 0xFFFFFFFF, the index for no string, and a pool built without bytes.
    if (!b_ || index >= count_) return std::string();
    const std::string& b = *b_;
    size_t p = strings_ + U32(b, offsets_ + index * 4);
    std::string out;
    if (utf8_) {
      // UTF-16 length, then UTF-8 length, each one or two bytes.
      auto byte = [&](size_t& q) -> size_t {
        return q < b.size() ? static_cast<unsigned char>(b[q++]) : 0;
      };
      auto len8 = [&](size_t& q) {
        size_t n = byte(q);
        if (n & 0x80) n = ((n & 0x7F) << 8) | byte(q);
        return n;
      };
      if (p >= b.size()) return out;
      // The first length counts UTF-16 units and is read only to step over it; the second counts
      // the bytes to copy.
      len8(p);
      size_t n = len8(p);
      if (p + n > b.size()) return out;
      return b.substr(p, n);
    }
    size_t n = U16(b, p);
    p += 2;
    if (n & 0x8000) {
      n = ((n & 0x7FFF) << 16) | U16(b, p);
      p += 2;
    }
    for (size_t i = 0; i < n && p + 2 <= b.size(); ++i, p += 2) {
      uint32_t cu = U16(b, p);
      if (cu >= 0xD800 && cu < 0xDC00 && i + 1 < n) {
        uint32_t lo = U16(b, p + 2);
        // Joins a surrogate pair: D83D DE00 gives 0x1F600. The extra step skips the low half.
        cu = 0x10000 + ((cu - 0xD800) << 10) + (lo - 0xDC00);
        p += 2;
        ++i;
      }
      AppendUtf8(out, cu);
    }
    return out;
  }

 private:
  const std::string* b_ = nullptr;
  size_t at_ = 0;
  uint32_t count_ = 0;
  bool utf8_ = false;
  size_t strings_ = 0;
  size_t offsets_ = 0;
};

struct TypedValue {
  uint8_t type = 0;  // 0x01 reference, 0x03 string, 0x10/0x11 integers, 0x12 boolean
  uint32_t data = 0;
  std::string text;  // the raw string of a string value
};

constexpr uint8_t kTypeReference = 0x01;
constexpr uint8_t kTypeString = 0x03;

// The resource table (resources.arsc): resolves references to strings and to
// file paths (a drawable's path is a string value).
class ResourceTable {
 public:
  // Bytes without the table signature leave packages_ empty, so Resolve finds nothing.
  explicit ResourceTable(const std::string& b) : b_(b) {
    if (U16(b, 0) != 0x0002) return;
    size_t p = U16(b, 2);
    while (p + 8 <= b.size()) {
      uint16_t type = U16(b, p);
      uint32_t size = U32(b, p + 4);
      if (size < 8 || p + size > b.size()) break;
      if (type == 0x0001)
        globals_ = StringPool(b, p);
      else if (type == 0x0200)
        packages_.push_back(p);
      p += size;
    }
  }

  // Follows references until a string value; empty when there is none.
  std::string Resolve(uint32_t id, int depth = 0) const {
    // References can form a cycle; the limit ends the chase.
    if (depth > 8) return std::string();
    // 0x7F030002 splits into package 0x7F, type 3, entry 2.
    uint32_t pkg = id >> 24, type = (id >> 16) & 0xFF, entry = id & 0xFFFF;
    for (size_t pk : packages_) {
      if (U32(b_, pk + 8) != pkg) continue;
      size_t p = pk + U16(b_, pk + 2);
      size_t end = pk + U32(b_, pk + 4);
      while (p + 8 <= end) {
        uint16_t ctype = U16(b_, p);
        uint32_t size = U32(b_, p + 4);
        if (size < 8 || p + size > end) break;
        // A type can have several chunks, one per configuration. The first in file order that
        // holds a string or reference for the entry decides; the configuration is not looked at.
        if (ctype == 0x0201 && static_cast<uint8_t>(b_[p + 8]) == type) {
          uint32_t count = U32(b_, p + 12);
          uint32_t entries = U32(b_, p + 16);
          size_t offsets = p + U16(b_, p + 2);
          if (entry < count) {
            uint32_t off = U32(b_, offsets + entry * 4);
            if (off != 0xFFFFFFFF) {
              size_t e = p + entries + off;
              uint16_t flags = U16(b_, e + 2);
              if (!(flags & 0x0001)) {  // a simple entry with one value
                // The entry's first field is its size, so the value starts right behind it.
                size_t v = e + U16(b_, e);
                uint8_t vtype = static_cast<uint8_t>(v + 3 < b_.size() ? b_[v + 3] : 0);
                uint32_t data = U32(b_, v + 4);
                if (vtype == kTypeString) return globals_.Get(data);
                if (vtype == kTypeReference) return Resolve(data, depth + 1);
              }
            }
          }
        }
        p += size;
      }
    }
    return std::string();
  }

 private:
  const std::string& b_;
  StringPool globals_;
  std::vector<size_t> packages_;
};

// The attributes of interest of the binary manifest.
struct ManifestValues {
  std::string package;
  // Kept as typed values because references can be resolved only once ReadApk has the resource
  // table.
  TypedValue version_code, version_name, label, icon;
  std::vector<std::string> permissions;
};

// Walks the chunks in file order without tracking nesting; elements are told apart by name alone.
// False means a wrong signature or no package name, and ReadApk then returns nothing.
bool ParseManifest(const std::string& b, ManifestValues& m) {
  if (U16(b, 0) != 0x0003) return false;
  StringPool pool;
  bool have_pool = false;
  size_t p = U16(b, 2);
  while (p + 8 <= b.size()) {
    uint16_t type = U16(b, p);
    uint32_t size = U32(b, p + 4);
    if (size < 8 || p + size > b.size()) break;
    if (type == 0x0001 && !have_pool) {
      pool = StringPool(b, p);
      have_pool = true;
    } else if (type == 0x0102) {  // start of an element
      size_t ext = p + U16(b, p + 2);
      std::string element = pool.Get(U32(b, ext + 4));
      uint16_t attr_start = U16(b, ext + 8), attr_size = U16(b, ext + 10);
      uint16_t attr_count = U16(b, ext + 12);
      for (uint16_t i = 0; i < attr_count; ++i) {
        // Steps by the stored record size: with attr_start and attr_size both 20, attribute 2 lies
        // at ext + 60.
        size_t a = ext + attr_start + static_cast<size_t>(i) * attr_size;
        std::string name = pool.Get(U32(b, a + 4));
        uint32_t raw = U32(b, a + 8);
        TypedValue v;
        v.type = static_cast<uint8_t>(a + 15 < b.size() ? b[a + 15] : 0);
        v.data = U32(b, a + 16);
        // 0xFFFFFFFF means no raw text is stored. A reference then keeps text empty and only data
        // counts.
        if (raw != 0xFFFFFFFF)
          v.text = pool.Get(raw);
        else if (v.type == kTypeString)
          v.text = pool.Get(v.data);
        if (element == "manifest") {
          if (name == "package")
            m.package = v.text;
          else if (name == "versionCode")
            m.version_code = v;
          else if (name == "versionName")
            m.version_name = v;
        } else if (element == "application") {
          if (name == "label")
            m.label = v;
          else if (name == "icon")
            m.icon = v;
        } else if (element == "uses-permission" && name == "name") {
          m.permissions.push_back(v.text);
        }
      }
    }
    p += size;
  }
  return !m.package.empty();
}

}  // namespace

// Goes from the end record to the central directory, and from the matching entry there to its
// local header and data.
std::optional<std::string> ZipEntry(const std::string& archive, const std::string& name) {
  // The end-of-central-directory record lies within the last 64 KiB + 22 bytes.
  if (archive.size() < 22) return std::nullopt;
  size_t eocd = std::string::npos;
  size_t lowest = archive.size() > 65557 ? archive.size() - 65557 : 0;
  // Searches backwards from the last place the 22-byte record fits. The test precedes the
  // decrement, so lowest itself is still tried: 100 bytes give 78 down to 0.
  for (size_t p = archive.size() - 22 + 1; p-- > lowest;) {
    if (U32(archive, p) == 0x06054b50) {
      eocd = p;
      break;
    }
  }
  if (eocd == std::string::npos) return std::nullopt;
  uint16_t count = U16(archive, eocd + 10);
  size_t p = U32(archive, eocd + 16);
  for (uint16_t i = 0; i < count; ++i) {
    if (U32(archive, p) != 0x02014b50) return std::nullopt;
    uint16_t method = U16(archive, p + 10);
    // Sizes come from the central directory, since a local header may hold zeros when they follow
    // the data.
    uint32_t csize = U32(archive, p + 20), usize = U32(archive, p + 24);
    uint16_t nlen = U16(archive, p + 28), xlen = U16(archive, p + 30), clen = U16(archive, p + 32);
    uint32_t local = U32(archive, p + 42);
    if (p + 46 + nlen > archive.size()) return std::nullopt;
    if (archive.compare(p + 46, nlen, name) == 0 && nlen == name.size()) {
      if (U32(archive, local) != 0x04034b50) return std::nullopt;
      // The local header has its own extra length, which may differ from the central one. With
      // local 0, a 19-byte name and no extra field, data starts at 49.
      size_t data = local + 30 + U16(archive, local + 26) + U16(archive, local + 28);
      if (data + csize > archive.size()) return std::nullopt;
      std::string raw = archive.substr(data, csize);
      if (method == 0) return raw.size() == usize ? std::optional<std::string>(raw) : std::nullopt;
      if (method == 8) return Inflate(raw, usize);
      return std::nullopt;
    }
    p += 46 + nlen + xlen + clen;
  }
  return std::nullopt;
}

std::optional<ApkInfo> ReadApk(const std::string& archive) {
  auto manifest = ZipEntry(archive, "AndroidManifest.xml");
  if (!manifest) return std::nullopt;
  ManifestValues m;
  if (!ParseManifest(*manifest, m)) return std::nullopt;
  // A missing table is no failure: literal values still work and references come out empty. The
  // bytes need a named variable because table refers to them.
  std::string table_bytes = ZipEntry(archive, "resources.arsc").value_or(std::string());
  ResourceTable table(table_bytes);
  auto text_of = [&](const TypedValue& v) -> std::string {
    if (v.type == kTypeReference) return table.Resolve(v.data);
    if (v.type == kTypeString || !v.text.empty()) return v.text;
    // A literal integer becomes decimal text: data 5 gives "5".
    if (v.type == 0x10) return std::to_string(static_cast<int32_t>(v.data));
    return std::string();
  };
  ApkInfo info;
  info.package = m.package;
  // Integer types carry the code in data; otherwise the raw text is parsed, giving 0 when it is
  // empty.
  info.version_code = m.version_code.type >= 0x10 ? static_cast<int32_t>(m.version_code.data)
                                                  : std::atoll(m.version_code.text.c_str());
  info.version_name = text_of(m.version_name);
  info.label = text_of(m.label);
  info.icon_entry = text_of(m.icon);
  info.permissions = m.permissions;
  return info;
}

}  // namespace emu
