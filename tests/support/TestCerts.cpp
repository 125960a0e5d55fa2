/*
 * Makes EC keys and X.509 certificates with OpenSSL and writes them as PEM files. MakeTestCerts
 * creates the keys, then the two CAs, then the server certificates, which need the first CA's name
 * and key. Smart pointers own the OpenSSL objects, so an early return frees them. The paths are
 * filled in only after every file was written, so a caller sees either all of them or none.
 */
#include "TestCerts.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// The value is OpenSSL's configuration syntax, such as "CA:FALSE". The context gives it the
// certificates from which the key identifiers are derived.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ext is freed here whether or not it was added.
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// Valid from fromDays to toDays around now; self-signed when issuer is null.
Cert NewCert(EVP_PKEY* key, const char* commonName, const char* names, X509* issuer, EVP_PKEY* issuerKey, long fromDays,
             long toDays)
{
    // Counts on across calls, so certificates signed by the same CA get different serial numbers.
    static long serial = 1;
    Cert cert(X509_new(), X509_free);
    X509* x = cert.get();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Offsets are seconds from now: -1 day is -86400, so a certificate made with -1 and 30 is
    // already valid.
    X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The issuer name is copied, so a self-signed certificate must have its subject filled in
    // before this.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    // The authority identifier is taken from the signer's subject key identifier. When x signs
    // itself, that one must already be on x, hence the order of the two calls below.
    X509* signer = issuer ? issuer : x;
    // Key identifiers too: strict verifiers (Python 3.13's default) want them.
    const bool keyIds = AddExtension(x, signer, NID_subject_key_identifier, "hash") &&
                        AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    // The names decide the kind: with them it becomes a server certificate, with null a CA that
    // may sign certificates and revocation lists.
    const bool ok = keyIds && (names ? AddExtension(x, signer, NID_basic_constraints, "CA:FALSE") &&
                                           AddExtension(x, signer, NID_subject_alt_name, names)
                                     : AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                                           AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign"));
    // Signing comes last because the signature covers all fields and extensions set above. On
    // failure the caller gets a null Cert.
    if (!ok || X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        cert.reset();
    return cert;
}

bool WriteCert(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = cert && PEM_write_X509(f, cert) == 1;
    // fclose stands first so that the file is closed in any case, and an error while flushing
    // counts as a failed write.
    return std::fclose(f) == 0 && ok;
}

// No cipher is passed, so the key is written unencrypted and can be loaded without a passphrase.
bool WriteKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

} // namespace

TestCertFiles MakeTestCerts(const std::string& folder)
{
    TestCertFiles f;
    Key caKey = NewKey(), otherCaKey = NewKey(), key = NewKey(), expiredKey = NewKey(), otherNameKey = NewKey();
    if (!caKey || !otherCaKey || !key || !expiredKey || !otherNameKey)
        return f;
    const char* ours = "IP:127.0.0.1,DNS:localhost";
    Cert ca = NewCert(caKey.get(), "Velto test CA", nullptr, nullptr, nullptr, -1, 30);
    Cert otherCa = NewCert(otherCaKey.get(), "Velto other CA", nullptr, nullptr, nullptr, -1, 30);
    // Needed before the next calls: a null ca would make NewCert treat the server certificates as
    // their own issuers.
    if (!ca || !otherCa)
        return f;
    Cert cert = NewCert(key.get(), "127.0.0.1", ours, ca.get(), caKey.get(), -1, 30);
    // Valid from ten days ago until one day ago, so only its dates set it apart from the good one.
    Cert expired = NewCert(expiredKey.get(), "127.0.0.1", ours, ca.get(), caKey.get(), -10, -1);
    Cert otherName = NewCert(otherNameKey.get(), "elsewhere.invalid", "DNS:elsewhere.invalid", ca.get(), caKey.get(),
                             -1, 30);
    auto path = [&](const char* name) { return folder + "/" + name; };
    // The server certificates were not checked for null so far; WriteCert returns false for a null
    // one and ends the chain.
    const bool ok = WriteCert(path("ca.crt"), ca.get()) && WriteCert(path("other-ca.crt"), otherCa.get()) &&
                    WriteCert(path("server.crt"), cert.get()) && WriteKey(path("server.key"), key.get()) &&
                    WriteCert(path("expired.crt"), expired.get()) && WriteKey(path("expired.key"), expiredKey.get()) &&
                    WriteCert(path("other-name.crt"), otherName.get()) &&
                    WriteKey(path("other-name.key"), otherNameKey.get());
    if (!ok)
        return f;
    f.caCert = path("ca.crt");
    f.otherCaCert = path("other-ca.crt");
    f.cert = path("server.crt");
    f.key = path("server.key");
    f.expiredCert = path("expired.crt");
    f.expiredKey = path("expired.key");
    f.otherNameCert = path("other-name.crt");
    f.otherNameKey = path("other-name.key");
    return f;
}
