# Debian packages the library links. Each issue that brings a dependency adds
# it here and its package to scripts/setup.
find_package(PkgConfig REQUIRED)

# GLib: Unicode case mapping of UTF-8 text (core/StringEncodings.cpp).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(quill PRIVATE PkgConfig::GLIB)

# PCRE2, 8-bit code units: regular expressions (streams/RegexUnit.cpp).
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(quill PRIVATE PkgConfig::PCRE2)

# Test-only cross-check libraries of tests/crypto: OpenSSL's libcrypto (EVP
# digests and HMAC, MD4 and RIPEMD-160 through its legacy provider), Crypto++
# (RIPEMD-128, -256, -320) and rhash (standard Snefru). The library itself
# links none of them; tests/CMakeLists.txt links QUILL_CRYPTO_TEST_LIBS into
# test_crypto.
find_package(OpenSSL REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(RHASH REQUIRED IMPORTED_TARGET librhash)
set(QUILL_CRYPTO_TEST_LIBS OpenSSL::Crypto PkgConfig::CRYPTOPP PkgConfig::RHASH)
