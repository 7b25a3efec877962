# Debian packages the library links. Each issue that brings a dependency adds
# it here and its package to scripts/setup.
find_package(PkgConfig REQUIRED)

# GLib: Unicode case mapping of UTF-8 text (core/StringEncodings.cpp).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(quill PRIVATE PkgConfig::GLIB)

# PCRE2, 8-bit code units: regular expressions (streams/RegexUnit.cpp).
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(quill PRIVATE PkgConfig::PCRE2)

# OpenSSL 3 (libssl, libcrypto): TLS, X.509 certificates and requests, PEM and
# PKCS#12, RSA keys and the EVP digests (crypto/). Public, since the crypto
# headers hand OpenSSL objects across. The library's own code is compiled
# without the deprecated declarations; tests and benchmarks may use any call.
find_package(OpenSSL 3.0 REQUIRED)
target_link_libraries(quill PUBLIC OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(quill PRIVATE OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)

# Test-only cross-check libraries of tests/crypto: OpenSSL's libcrypto (EVP
# digests and HMAC, MD4 and RIPEMD-160 through its legacy provider), Crypto++
# (RIPEMD-128, -256, -320) and rhash (standard Snefru). The library itself
# links none of them; tests/CMakeLists.txt links QUILL_CRYPTO_TEST_LIBS into
# test_crypto.
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(RHASH REQUIRED IMPORTED_TARGET librhash)
set(QUILL_CRYPTO_TEST_LIBS OpenSSL::Crypto PkgConfig::CRYPTOPP PkgConfig::RHASH)

# c-ares: the reference parser and resolver that the resolver's tests and
# benchmarks cross-check against (never linked into the library).
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)

# zlib: deflate, inflate and CRC-32 (streams/ZlibWrapper.cpp, streams/ZlibStreams.cpp).
find_package(ZLIB REQUIRED)
target_link_libraries(quill PRIVATE ZLIB::ZLIB)

# libcap: the capabilities kept across the daemon's user switch
# (system/UserServices.cpp).
pkg_check_modules(LIBCAP REQUIRED IMPORTED_TARGET libcap)
target_link_libraries(quill PRIVATE PkgConfig::LIBCAP)

# libpng: the screenshot's PNG file (plugin/ScreenImage.cpp), linked by the
# plug-in's units (plugin/CMakeLists.txt).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

# uchardet: the character-set guess for text that declares none (mail/ASN1Class.cpp).
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
target_link_libraries(quill PRIVATE PkgConfig::UCHARDET)

# OpenLDAP's client libraries (libldap, liblber): the LDAP driver
# (net/LDAPDriver.cpp). Since OpenLDAP 2.5 libldap itself is thread-safe and
# takes the place of the former libldap_r.
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap lber)
target_link_libraries(quill PRIVATE PkgConfig::LDAP)

# GTK 2: the plug-in's dialogs (plugin/Gtk*.cpp), linked by the plug-in's
# units (plugin/CMakeLists.txt) and by the test host's --gtk option, never
# by the library: the host process has initialised it when they run.
pkg_check_modules(GTK2 REQUIRED IMPORTED_TARGET gtk+-2.0)

# libxml2: the forgiving HTML parser under the mail library's HTML document
# parser (mail/HTMLParser.cpp, the one file that includes it).
find_package(LibXml2 REQUIRED)
target_link_libraries(quill PRIVATE LibXml2::LibXml2)

# libical's vCard 2.1 parser (libicalvcal, libical-dev): the peer of the
# versit tests and benchmarks only, never linked into the library.
find_library(QUILL_ICALVCAL_LIBRARY icalvcal)
find_library(QUILL_ICAL_LIBRARY ical)
if(QUILL_ICALVCAL_LIBRARY AND QUILL_ICAL_LIBRARY AND EXISTS "/usr/include/libical/vcc.h")
  set(QUILL_ICALVCAL_FOUND TRUE)
  set(QUILL_ICALVCAL_LIBS ${QUILL_ICALVCAL_LIBRARY} ${QUILL_ICAL_LIBRARY})
endif()
