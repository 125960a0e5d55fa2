// A real exchange for tests written in other languages: a fresh test database
// with the demo data, the server on free loopback ports (plain and TLS) and a
// clock the test moves. It prints one JSON line with its ports and the CA
// file, then obeys lines on stdin until they end:
//   advance <seconds>   moves the server's clock forward
// and answers each with one line "ok" (or "error ..."), so that the caller
// knows it took effect before it goes on.
#include <iostream>
#include <string>

#include "ExchangeServer.h"
#include "TestCerts.h"
#include "wire/TlsChannel.h"

int main()
{
    if (!TestDbAvailable()) {
        std::cout << "{\"skip\":\"no test database (run scripts/test or dev-pg)\"}" << std::endl;
        return 0;
    }
    TempDir certDir;
    const TestCertFiles certs = MakeTestCerts(certDir.path());
    std::string error;
    auto tls = velto::TlsServerContext(certs.cert, certs.key, error);
    if (!tls) {
        std::cerr << "no TLS context: " << error << std::endl;
        return 1;
    }
    ExchangeServer ex;
    ex.UseTls(tls);
    ex.Start();
    if (ex.port() == 0 || ex.tlsPort() == 0) {
        std::cerr << "the server did not start" << std::endl;
        return 1;
    }
    std::cout << "{\"port\":" << ex.port() << ",\"tls_port\":" << ex.tlsPort() << ",\"ca\":\"" << certs.caCert
              << "\",\"other_ca\":\"" << certs.otherCaCert << "\"}" << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("advance ", 0) == 0) {
            ex.Advance(std::stol(line.substr(8)));
            std::cout << "ok" << std::endl;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    ex.Stop();
    return 0;
}
