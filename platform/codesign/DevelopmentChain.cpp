/*
 * Makes, saves and loads code signing chains of three certificates: a self-signed root, an
 * intermediate and a leaf, each with its private key. A new chain starts from a root, and
 * withNewIntermediate adds the two lower levels, so calling it again gives a sibling chain under
 * the same root. Chains hold their parts by shared pointer, which lets siblings share that root.
 * Making a chain reports failure by throwing, while loading and saving return an error. On disk
 * each part is a pair of PEM files named after its level.
 */
#include "codesign/DevelopmentChain.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "codesign/DevelopmentChainPart.h"

namespace codesign {

namespace {

constexpr const char* kDomain = "codesign";

ossl::Key newKey() {
    ossl::Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("key generation failed: " + ossl::lastError());
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the issuer and the subject because the key identifier values, "hash" and
    // "keyid:always", are worked out from those certificates and not from the text alone.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension failed: " + ossl::lastError());
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void addDevelopmentMarker(X509* cert) {
    // The 1 accepts only the dotted number form of an object identifier, not a registered name.
    ASN1_OBJECT* marker = OBJ_txt2obj(ossl::developmentExtension, 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    static const unsigned char derNull[] = {0x05, 0x00};
    X509_EXTENSION* ext = nullptr;
    // The steps are chained without an early return, so the three frees below run on success and
    // failure alike; they accept null. The 0 marks the extension as not critical, so a verifier
    // that does not know it may ignore it.
    if (marker && value && ASN1_OCTET_STRING_set(value, derNull, sizeof derNull) == 1)
        ext = X509_EXTENSION_create_by_OBJ(nullptr, marker, 0, value);
    bool added = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(marker);
    if (!added) throw std::runtime_error("certificate extension failed: " + ossl::lastError());
}

// issuer == nullptr makes a self-signed root.
std::shared_ptr<DevelopmentChain::Part> makePart(const std::string& commonName, bool ca,
                                                 const DevelopmentChain::Part* issuer, DevelopmentChain::Kind kind) {
    const bool development = kind == DevelopmentChain::Kind::development;
    auto part = std::make_shared<DevelopmentChain::Part>();
    part->key = newKey();
    part->certificate.reset(X509_new());
    X509* cert = part->certificate.get();
    // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);

    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit, for example 0xff to 0x7f, keeps the serial within 127 bits. DER
    // integers are signed, so a set top bit would cost an extra leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);

    // Starting an hour in the past lets a machine whose clock is up to an hour slow accept the new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    // Ten years of 365 days, 315,360,000 seconds; leap days are not counted, so the end falls a
    // few days short of the calendar date.
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(development ? "KorvexVPN Development" : "KorvexVPN"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // A root stands in as its own issuer and signs with its own key. The subject must be filled in
    // by now, since the issuer name is copied from it.
    X509* issuerCert = issuer ? issuer->certificate.get() : cert;
    EVP_PKEY* issuerKey = issuer ? issuer->key.get() : part->key.get();
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    // The public key has to be set before the extensions, because the subject key identifier is a
    // hash of it.
    X509_set_pubkey(cert, part->key.get());

    addExtension(cert, issuerCert, NID_basic_constraints,
                 ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert, issuerCert, NID_key_usage,
                 ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    // Copies the issuer's subject key identifier, which the issuer got from the line above when it
    // was made. A root has no other issuer to point to and goes without.
    if (issuer) addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (!ca) addExtension(cert, issuerCert, NID_ext_key_usage, "codeSigning");
    // Only the leaf carries the marker, and load looks at the leaf to tell the kind of a chain.
    if (!ca && development) addDevelopmentMarker(cert);

    // Signing comes last, since the signature covers the names, key and extensions set above; a
    // change after it would make the signature invalid.
    if (X509_sign(cert, issuerKey, EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing failed: " + ossl::lastError());
    return part;
}

// The message ends with OpenSSL's last error, so call this right after the failing step.
foundation::Error error(const std::string& what) {
    return foundation::Error(kDomain, 1, what + ": " + ossl::lastError());
}

foundation::Expected<std::shared_ptr<DevelopmentChain::Part>> readPart(
    const std::filesystem::path& dir, const std::string& stem) {
    auto part = std::make_shared<DevelopmentChain::Part>();
    ossl::Bio certBio(BIO_new_file((dir / (stem + ".pem")).c_str(), "r"));
    ossl::Bio keyBio(BIO_new_file((dir / (stem + ".key")).c_str(), "r"));
    if (!certBio || !keyBio) return foundation::fail(error("cannot open " + stem));
    part->certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    part->key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!part->certificate || !part->key) return foundation::fail(error("cannot read " + stem));
    return part;
}

foundation::Expected<void> writePart(const std::filesystem::path& dir, const std::string& stem,
                                     const DevelopmentChain::Part& part) {
    ossl::Bio certBio(BIO_new_file((dir / (stem + ".pem")).c_str(), "w"));
    if (!certBio || PEM_write_bio_X509(certBio.get(), part.certificate.get()) != 1)
        return foundation::fail(error("cannot write " + stem + ".pem"));
    auto keyPath = dir / (stem + ".key");
    // The mode given to open applies only when the file is created; an existing file keeps its old
    // one. The fchmod below therefore sets it again, before any key bytes are written.
    int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return foundation::fail(error("cannot create " + keyPath.string()));
    ::fchmod(fd, 0600);
    // BIO_CLOSE hands the descriptor to the BIO, which closes it when keyBio goes out of scope.
    ossl::Bio keyBio(BIO_new_fd(fd, BIO_CLOSE));
    // With no cipher given, the key is written unencrypted, so the file mode is what keeps other
    // users from reading it.
    if (!keyBio || PEM_write_bio_PrivateKey(keyBio.get(), part.key.get(), nullptr, nullptr, 0,
                                            nullptr, nullptr) != 1)
        return foundation::fail(error("cannot write " + keyPath.string()));
    return {};
}

}  // namespace

DevelopmentChain DevelopmentChain::generate(const std::string& name, Kind kind) {
    DevelopmentChain chain;
    // The kind and the root must be set before the last line, which copies both into the chain it
    // returns.
    chain.kind_ = kind;
    auto root = makePart(name + " Root", true, nullptr, kind);
    chain.root_ = root;
    return chain.withNewIntermediate(name);
}

// Leaves this chain as it is. The new one shares its root and kind but gets a fresh intermediate
// and leaf, with new keys. The root's private key is needed to sign the intermediate.
DevelopmentChain DevelopmentChain::withNewIntermediate(const std::string& name) const {
    DevelopmentChain chain;
    chain.root_ = root_;
    chain.kind_ = kind_;
    auto intermediate = makePart(name + " Intermediate", true, root_.get(), kind_);
    chain.leaf_ = makePart(name + " Leaf", false, intermediate.get(), kind_);
    chain.intermediate_ = std::move(intermediate);
    return chain;
}

// The chain is filled only after all three parts were read, so a failure returns an error and not
// half a chain.
foundation::Expected<DevelopmentChain> DevelopmentChain::load(const std::filesystem::path& dir) {
    DevelopmentChain chain;
    auto root = readPart(dir, "root");
    if (!root) return foundation::fail(root.error());
    auto intermediate = readPart(dir, "intermediate");
    if (!intermediate) return foundation::fail(intermediate.error());
    auto leaf = readPart(dir, "leaf");
    if (!leaf) return foundation::fail(leaf.error());
    chain.root_ = *root;
    chain.intermediate_ = *intermediate;
    chain.leaf_ = *leaf;
    // The kind is not saved on its own; it is read back from the leaf certificate.
    chain.kind_ = ossl::certificateOf(chain.leaf_->certificate.get()).development() ? Kind::development
                                                                                     : Kind::release;
    return chain;
}

foundation::Expected<void> DevelopmentChain::save(const std::filesystem::path& dir) const {
    std::error_code ec;
    // The error code is not looked at: if the folder does not exist afterwards, the first
    // writePart fails and reports it.
    std::filesystem::create_directories(dir, ec);
    // Stops at the first failure and leaves the files already written in place, so a failed save
    // may have replaced the root but not the leaf.
    for (auto [stem, part] : {std::pair{"root", root_.get()},
                              std::pair{"intermediate", intermediate_.get()},
                              std::pair{"leaf", leaf_.get()}}) {
        auto written = writePart(dir, stem, *part);
        if (!written) return written;
    }
    return {};
}

// Leaf first and root last. signingCertificatesEqual compares position by position, so this order
// matters to it.
CertificateList DevelopmentChain::certificates() const {
    return {ossl::certificateOf(leaf_->certificate.get()),
            ossl::certificateOf(intermediate_->certificate.get()),
            ossl::certificateOf(root_->certificate.get())};
}

}  // namespace codesign
