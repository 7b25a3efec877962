# Debian packages the library links. Each issue that brings a dependency adds
# it here and its package to scripts/setup.
find_package(PkgConfig REQUIRED)

# GLib: Unicode case mapping of UTF-8 text (core/StringEncodings.cpp).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(quill PRIVATE PkgConfig::GLIB)

# PCRE2, 8-bit code units: regular expressions (streams/RegexUnit.cpp).
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(quill PRIVATE PkgConfig::PCRE2)

# zlib: deflate, inflate and CRC-32 (streams/ZlibWrapper.cpp, streams/ZlibStreams.cpp).
find_package(ZLIB REQUIRED)
target_link_libraries(quill PRIVATE ZLIB::ZLIB)
