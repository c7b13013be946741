#pragma once

// A throw-away certificate authority for tests: a CA, and server and client
// certificates it signs, written as PEM files into a private temporary folder
// that goes away with the object. Failures throw; this is test code.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace support {

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};

class TestPki final {
public:
    // Makes the CA and a default server certificate for localhost, 127.0.0.1
    // and ::1, and a default client certificate.
    explicit TestPki(std::string caName = "Korvex Test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const CertificateFiles& ca() const { return ca_; }
    const CertificateFiles& server() const { return server_; }
    const CertificateFiles& client() const { return client_; }

    CertificateFiles issueServer(const std::string& commonName, const std::vector<std::string>& dnsNames,
                                 const std::vector<std::string>& ipAddresses);
    CertificateFiles issueClient(const std::string& commonName);

private:
    struct Keys;

    CertificateFiles issue(const std::string& commonName, const std::string& subjectAltNames,
                           const std::string& extendedKeyUsage);

    std::filesystem::path directory_;
    std::unique_ptr<Keys> keys_;
    CertificateFiles ca_;
    CertificateFiles server_;
    CertificateFiles client_;
    int serial_ = 1;
};

}  // namespace support
