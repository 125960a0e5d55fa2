/* Debian's civetweb 1.15 loads libssl.so by name and asks it for
   SSL_get_peer_certificate, which OpenSSL 3 exports only as
   SSL_get1_peer_certificate. This object carries the soname libssl.so and
   depends on the real library: loaded before civetweb looks, it is what
   civetweb finds, and every other name resolves in OpenSSL itself. */
struct ssl_st;
struct x509_st;
struct x509_st* SSL_get1_peer_certificate(const struct ssl_st* s);
struct x509_st* SSL_get_peer_certificate(const struct ssl_st* s);

struct x509_st* SSL_get_peer_certificate(const struct ssl_st* s) { return SSL_get1_peer_certificate(s); }
