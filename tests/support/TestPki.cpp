/*
 * Builds a certificate authority with OpenSSL and signs server and client certificates with it.
 * The constructor makes the folder first, then the self-signed CA, and then the default
 * certificates through issue(), which needs the CA key and certificate already in keys_. Each
 * certificate gets its fields, issuer and extensions before it is signed and written as PEM.
 * serial_ runs across the CA and all issued certificates, which keeps serials and file names
 * distinct.
 */
#include "support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace support {
namespace {

// These deleters release OpenSSL objects when check() throws halfway through.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestPki: ") + what);
}

PkeyPtr makeKey() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context tells OpenSSL where to look: "hash" is computed from the subject's key, while
// "keyid" is read from the issuer's certificate. For the CA both are the same certificate.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // X509_add_ext stores its own copy, so ext is still ours to free; -1 appends it at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Leaves the certificate unsigned and without issuer or extensions; the caller must add those,
// signing last. The caller also keeps its own reference to the key.
X509Ptr makeCertificate(const std::string& commonName, EVP_PKEY* key, long serial) {
    X509Ptr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates a clock slightly behind, until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Korvex Tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

void writeFile(const std::filesystem::path& path, const auto& writer) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open output file");
    // The result is held until the file is closed, so a failed write does not leak the handle.
    const bool ok = writer(file);
    std::fclose(file);
    check(ok, "write PEM");
}

void writeCertificate(const std::filesystem::path& path, X509* cert) {
    writeFile(path, [&](FILE* f) { return PEM_write_X509(f, cert) == 1; });
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
    writeFile(path, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    // The key was written without a cipher, so only the owner may read or write the file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

// Kept in memory for the object's lifetime, because issue() can be called at any time after
// construction.
struct TestPki::Keys {
    PkeyPtr caKey;
    X509Ptr caCert;
};

TestPki::TestPki(std::string caName) : keys_(std::make_unique<Keys>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-pki-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
    directory_ = pattern;

    keys_->caKey = makeKey();
    keys_->caCert = makeCertificate(caName, keys_->caKey.get(), serial_++);
    X509* ca = keys_->caCert.get();
    // Issuer equals subject, which makes the CA self-signed.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be present before anything is issued: issued certificates copy this identifier, and
    // "keyid:always" fails without it.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    // The signature covers all that was set above, so a later change would invalidate it.
    check(X509_sign(ca, keys_->caKey.get(), EVP_sha256()) > 0, "sign CA");
    ca_ = {directory_ / "ca.pem", directory_ / "ca.key"};
    writeCertificate(ca_.certificate, ca);
    writeKey(ca_.privateKey, keys_->caKey.get());

    server_ = issueServer("localhost", {"localhost"}, {"127.0.0.1", "::1"});
    client_ = issueClient("Korvex Test Client");
}

TestPki::~TestPki() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

CertificateFiles TestPki::issueServer(const std::string& commonName, const std::vector<std::string>& dnsNames,
                                      const std::vector<std::string>& ipAddresses) {
    std::string names;
    for (const auto& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    return issue(commonName, names, "serverAuth");
}

CertificateFiles TestPki::issueClient(const std::string& commonName) { return issue(commonName, "", "clientAuth"); }

CertificateFiles TestPki::issue(const std::string& commonName, const std::string& subjectAltNames,
                                const std::string& extendedKeyUsage) {
    PkeyPtr key = makeKey();
    // Read once, as it goes into both the certificate and the file name. The CA takes 1, so the
    // default server files are cert-2 and the default client files cert-3.
    const int serial = serial_++;
    X509Ptr cert = makeCertificate(commonName, key.get(), serial);
    X509* ca = keys_->caCert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    addExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), ca, NID_ext_key_usage, extendedKeyUsage);
    addExtension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    if (!subjectAltNames.empty()) addExtension(cert.get(), ca, NID_subject_alt_name, subjectAltNames);
    check(X509_sign(cert.get(), keys_->caKey.get(), EVP_sha256()) > 0, "sign certificate");

    const std::string stem = "cert-" + std::to_string(serial);
    CertificateFiles files{directory_ / (stem + ".pem"), directory_ / (stem + ".key")};
    writeCertificate(files.certificate, cert.get());
    writeKey(files.privateKey, key.get());
    return files;
}

}  // namespace support
