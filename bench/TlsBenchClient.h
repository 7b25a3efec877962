// The client context of the TLS benchmarks' loops written directly against
// OpenSSL, with the settings the library's client contexts carry: P-256 and
// no session cache, so every connection is a full handshake.
#pragma once

#include <openssl/ssl.h>

namespace quillbench {

inline SSL_CTX* DirectTlsClientContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set1_groups_list(c, "P-256");
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    return c;
  }();
  return ctx;
}

}  // namespace quillbench
