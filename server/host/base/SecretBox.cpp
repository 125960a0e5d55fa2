/*
 * Seals a text with AES-256-GCM so that it can stand in a text file, and opens it again. Both
 * directions share one 32-byte key file: sealing creates it when it can't be read, opening only
 * reads it. The two must agree on the byte layout of nonce, ciphertext and tag behind the prefix.
 */
#include "host/base/SecretBox.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool ReadKey(const std::string& path, unsigned char* key)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = ::read(fd, key, kKeyLen);
    ::close(fd);
    // A file shorter than 32 bytes counts as no key; of a longer one the first 32 are used.
    return n == static_cast<ssize_t>(kKeyLen);
}

bool ReadOrCreateKey(const std::string& path, unsigned char* key)
{
    if (ReadKey(path, key))
        return true;
    if (RAND_bytes(key, kKeyLen) != 1)
        return false;
    // O_EXCL lets only one of two processes create the file. A file that ReadKey refused is not
    // overwritten either; the call then fails.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return ReadKey(path, key); // another process made it first
    bool ok = ::write(fd, key, kKeyLen) == static_cast<ssize_t>(kKeyLen);
    ::close(fd);
    return ok;
}

std::string Base64(const std::vector<unsigned char>& bytes)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 33 bytes take 44 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> Unbase64(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: 28 bytes, stored as 40 characters ending in
    // "==", decode to 30, less 2.
    size_t pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : text.back() == '=' ? 1 : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}
} // namespace

std::optional<std::string> ProtectSecret(const std::string& plain, const std::string& keyPath)
{
    unsigned char key[kKeyLen];
    if (!ReadOrCreateKey(keyPath, key))
        return std::nullopt;
    std::vector<unsigned char> out(kNonceLen + plain.size() + kTagLen);
    // A nonce must not repeat under one key with GCM, so each call draws a new one.
    if (RAND_bytes(out.data(), kNonceLen) != 1)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // GCM keeps the length: a 5-byte text fills bytes 12 to 16 and the tag starts at 17. The tag
    // can be fetched only after EncryptFinal.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, out.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + kNonceLen, &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceLen + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kNonceLen + plain.size()) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return std::nullopt;
    return std::string(kSecretPrefix) + Base64(out);
}

std::optional<std::string> UnprotectSecret(const std::string& stored, const std::string& keyPath)
{
    const std::string prefix = kSecretPrefix;
    if (stored.compare(0, prefix.size(), prefix) != 0)
        return stored;
    auto bytes = Unbase64(stored.substr(prefix.size()));
    // Keeps cipherLen from wrapping below zero; exactly 28 bytes is a sealed empty text.
    if (!bytes || bytes->size() < kNonceLen + kTagLen)
        return std::nullopt;
    unsigned char key[kKeyLen];
    if (!ReadKey(keyPath, key))
        return std::nullopt;
    size_t cipherLen = bytes->size() - kNonceLen - kTagLen;
    std::string plain(cipherLen, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // DecryptUpdate writes text that is not yet verified; DecryptFinal checks it against the tag
    // set just before. Hence plain is returned only when ok is true.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, bytes->data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                bytes->data() + kNonceLen, static_cast<int>(cipherLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, bytes->data() + kNonceLen + cipherLen) ==
                  1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return std::nullopt;
    return plain;
}
