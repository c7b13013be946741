/*
 * Checks a detached CMS signature against an executable's bytes and reports who made it. verify
 * and verifyFile differ only in how they supply the content: both wrap it in a BIO for
 * verifyContent, which tells a bare digest (ad hoc) from a signed message. After a successful
 * check of a signed message, chainFrom orders the carried certificates and identityOf reads the
 * named identity. claimedChain takes the chain without hashing anything, so its answer proves
 * nothing by itself.
 */
#include "codesign/Signature.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "codesign/Identity.h"

#include "codesign/OpenSsl.h"
#include "codesign/Status.h"

namespace codesign {

namespace {

// The certificate set of a CMS signature has no order of its own, so the list
// is the chain walked from the signer up to its self-signed root.
CertificateList chainFrom(X509* signer, STACK_OF(X509) * pool) {
    CertificateList chain{ossl::certificateOf(signer)};
    X509* current = signer;
    // With a leaf, an intermediate and a root in the pool, the first round adds the intermediate,
    // the second the root, and the third stops at the self-issued root. The bound of 16 ends the
    // walk when certificates name each other in a circle.
    for (int guard = 0; guard < 16; ++guard) {
        if (X509_check_issued(current, current) == X509_V_OK) break;
        X509* issuer = nullptr;
        for (int i = 0; i < sk_X509_num(pool); ++i) {
            X509* candidate = sk_X509_value(pool, i);
            if (X509_cmp(candidate, current) != 0 &&
                X509_check_issued(candidate, current) == X509_V_OK) {
                issuer = candidate;
                break;
            }
        }
        // A missing issuer is no error: the list just ends early, without a root.
        if (!issuer) break;
        chain.push_back(ossl::certificateOf(issuer));
        current = issuer;
    }
    return chain;
}

std::expected<SigningInformation, int> verifyContent(ossl::Bio content, std::span<const std::uint8_t> signature);

// The one identity among the signer's signed attributes; empty when there is
// none, more than one, or one that is not a well-formed identity.
std::string identityOf(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) return {};
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> attribute(OBJ_txt2obj(ossl::identityAttribute, 1),
                                                                        ASN1_OBJECT_free);
    if (!attribute) return {};
    // -3: exactly one such attribute, holding exactly one value.
    auto* value = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
        sk_CMS_SignerInfo_value(signers, 0), attribute.get(), -3, V_ASN1_UTF8STRING));
    if (!value) return {};
    std::string identity(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                         static_cast<std::size_t>(ASN1_STRING_length(value)));
    // An empty result does not fail the verification; identity::admitted later refuses the empty
    // name.
    return identity::wellFormed(identity) ? identity : std::string();
}

}  // namespace

std::expected<SigningInformation, int> Signature::verify(std::span<const std::uint8_t> executable,
                                                         std::span<const std::uint8_t> signature) {
    // The BIO reads the executable in place, so the bytes must stay valid until the call returns.
    return verifyContent(ossl::memoryBio(executable), signature);
}

std::expected<SigningInformation, int> Signature::verifyFile(int fd, std::span<const std::uint8_t> signature) {
    // The BIO closes this duplicate, so the caller's descriptor stays open; the two share one file
    // offset, though, so the caller's position moves as well.
    int own = ::dup(fd);
    if (own < 0) return std::unexpected(errno);
    if (::lseek(own, 0, SEEK_SET) != 0) {
        int saved = errno;
        ::close(own);
        return std::unexpected(saved);
    }
    ossl::Bio file(BIO_new_fd(own, BIO_CLOSE));
    if (!file) {
        ::close(own);
        // verifyContent turns the null content into signatureInvalid.
        return verifyContent(nullptr, signature);
    }
    // The digest pulls 4 KiB at a time; a larger buffer in front of the file
    // saves most of the read calls while the memory stays bounded.
    ossl::Bio content(BIO_new(BIO_f_buffer()));
    if (!content || BIO_set_read_buffer_size(content.get(), 1 << 18) != 1) return verifyContent(nullptr, signature);
    // After the push, freeing the buffer also frees the file BIO, so its own handle must let go of
    // it.
    BIO_push(content.get(), file.release());
    return verifyContent(std::move(content), signature);
}

CertificateList Signature::claimedChain(std::span<const std::uint8_t> signature) {
    const unsigned char* p = signature.data();
    ossl::Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    // The parser moves p past what it read, so bytes left over after the structure make the
    // signature malformed. A digest-only signature has another type and no signer to name.
    if (!cms || p != signature.data() + signature.size() || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return {};
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    ossl::CertStack pool(CMS_get1_certs(cms.get()));
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1 || !pool) return {};
    for (int i = 0; i < sk_X509_num(pool.get()); ++i) {
        X509* candidate = sk_X509_value(pool.get(), i);
        // Zero means that the certificate matches the identifier the signer entry carries.
        if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, 0), candidate) == 0)
            return chainFrom(candidate, pool.get());
    }
    return {};
}

namespace {

std::expected<SigningInformation, int> verifyContent(ossl::Bio content, std::span<const std::uint8_t> signature) {
    auto unexpected = [](Status s) { return std::unexpected(static_cast<int>(s)); };
    if (!content) return unexpected(Status::signatureInvalid);
    const unsigned char* p = signature.data();
    ossl::Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    if (!cms || p != signature.data() + signature.size()) {
        ERR_clear_error();
        return unexpected(Status::signatureInvalid);
    }
    switch (OBJ_obj2nid(CMS_get0_type(cms.get()))) {
    case NID_pkcs7_digest:
        // The digest shows that the bytes match, but no key vouches for them, so the chain and
        // identity stay empty.
        if (CMS_digest_verify(cms.get(), content.get(), nullptr, CMS_BINARY) != 1) {
            ERR_clear_error();
            return unexpected(Status::signatureFailed);
        }
        return SigningInformation{.adHoc = true, .certificates = {}, .identity = {}};
    case NID_pkcs7_signed: {
        // Trust is not evaluated here: the caller compares chains by their bytes.
        if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                       CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
            ERR_clear_error();
            return unexpected(Status::signatureFailed);
        }
        ossl::CertStack signers(CMS_get0_signers(cms.get()));
        ossl::CertStack pool(CMS_get1_certs(cms.get()));
        if (!signers || sk_X509_num(signers.get()) != 1 || !pool) {
            // sk_X509_free frees just the list; the handle's own deleter would also free
            // certificates that still belong to the CMS object.
            if (signers) sk_X509_free(signers.release());
            return unexpected(Status::signatureInvalid);
        }
        SigningInformation info{.adHoc = false,
                                .certificates = chainFrom(sk_X509_value(signers.get(), 0),
                                                          pool.get()),
                                .identity = identityOf(cms.get())};
        // get0: the stack owns no references.
        sk_X509_free(signers.release());
        return info;
    }
    default:
        return unexpected(Status::signatureInvalid);
    }
}

}  // namespace

}  // namespace codesign
