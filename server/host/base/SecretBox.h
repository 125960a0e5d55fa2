// Keeps the database password out of the settings file in clear text:
// AES-256-GCM under a machine key file created beside the executable (mode 0600).
// Stored form: "enc:" + base64(nonce | ciphertext | tag).
#pragma once

#include <optional>
#include <string>

constexpr const char* kSecretPrefix = "enc:";

// Encrypts with the key in keyPath, creating the key file when missing.
// Nothing when the key cannot be made or read.
std::optional<std::string> ProtectSecret(const std::string& plain, const std::string& keyPath);

// A value with the prefix is decrypted (nothing when the key is missing or the
// value was tampered with); any other value is a plain password written by hand.
std::optional<std::string> UnprotectSecret(const std::string& stored, const std::string& keyPath);
