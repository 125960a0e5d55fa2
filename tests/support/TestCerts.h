// Certificates made at test time: a test CA, server certificates it signed
// (valid, expired, for another name) and an unrelated CA. Keys are P-256 and
// live only in the test's temporary folder.
#pragma once

#include <string>

struct TestCertFiles {
    std::string caCert;                      // the CA the clients trust
    std::string otherCaCert;                 // a CA that signed nothing of ours
    std::string cert, key;                   // valid now, for 127.0.0.1 and localhost
    std::string expiredCert, expiredKey;     // same names, expired yesterday
    std::string otherNameCert, otherNameKey; // valid, only for elsewhere.invalid
};

// Writes the files into folder; empty paths when OpenSSL failed.
TestCertFiles MakeTestCerts(const std::string& folder);
