/*
 * Makes the random challenge of a login, computes the digest that answers it, and compares two
 * digests. The first two functions report a crypto failure as an empty string instead of throwing,
 * so callers must test for it.
 */
#include "wire/LoginDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, unsigned char byte)
{
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

} // namespace

std::string MakeChallenge()
{
    std::string text;
    text.reserve(40);
    // Each pass draws 32 bytes although 20 suffice, so a second pass is needed only when more than
    // 12 of them are 255. Digits come in pairs, so the length hits 40 exactly.
    while (text.size() < 40) {
        unsigned char buf[32];
        if (RAND_bytes(buf, sizeof buf) != 1)
            return {};
        // 255 is never a challenge value; dropping it keeps the others uniform.
        for (unsigned char b : buf) {
            if (b == 255)
                continue;
            AppendHex(text, b);
            if (text.size() == 40)
                break;
        }
    }
    return text;
}

std::string LoginDigest(std::string_view challenge, std::string_view password)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Two updates hash the concatenation without building it: "ab" then "c" gives MD5("abc").
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, challenge.data(), challenge.size()) == 1 &&
              EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, digest, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    std::string text;
    text.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i)
        AppendHex(text, digest[i]);
    return text;
}

bool DigestMatches(std::string_view expected, std::string_view received)
{
    // CRYPTO_memcmp reads the same count from both sides, so the lengths must agree first.
    if (expected.empty() || received.size() != expected.size())
        return false;
    return CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}
