// The challenge login: the server sends a random challenge, the client answers
// with MD5(challenge + password) so that the password never travels.
#pragma once

#include <string>
#include <string_view>

// 20 random values 0..254 from the system's strong generator, each as two
// upper-case hex digits: 40 characters. Empty when the generator fails.
std::string MakeChallenge();

// MD5 of challenge followed by password, as 32 upper-case hex digits.
std::string LoginDigest(std::string_view challenge, std::string_view password);

// Whether the received digest is the expected one, in time that does not
// depend on where they differ. An empty expected digest (no MD5 in the crypto
// library) matches nothing, not even an empty received one.
bool DigestMatches(std::string_view expected, std::string_view received);
