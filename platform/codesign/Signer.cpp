/*
 * Builds detached CMS structures over a program's bytes and stores them in DER form beside it.
 * Both ways of signing read the whole executable into memory, let OpenSSL build the structure, and
 * end in writeSignature; one uses the leaf's key and adds certificates and an identity, the other
 * holds a bare digest. The file on disk is touched only after the CMS is complete, so a failed
 * signing leaves an earlier signature as it was.
 */
#include "codesign/Signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <iterator>
#include <vector>

#include <openssl/objects.h>

#include "codesign/DevelopmentChainPart.h"

namespace codesign {

namespace {

// Domain and code are the same for each failure, so callers can tell them apart only by the
// message.
foundation::Error error(const std::string& what) {
    return foundation::Error("codesign", 1, what);
}

// An empty file is a success with an empty vector; only a failed open gives an error.
foundation::Expected<std::vector<std::uint8_t>> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return foundation::fail(error("cannot read " + path.string()));
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The signature replaces the old one in one step.
foundation::Expected<void> writeSignature(const std::filesystem::path& executable,
                                          CMS_ContentInfo* cms) {
    auto target = Signer::signaturePath(executable);
    // The temporary lies in the target's directory, so the rename stays within one file system and
    // readers see the old or the new file.
    auto temporary = target;
    temporary += ".tmp";
    ossl::Bio out(BIO_new_file(temporary.c_str(), "wb"));
    if (!out || i2d_CMS_bio(out.get(), cms) != 1)
        return foundation::fail(error("cannot write " + temporary.string() + ": " +
                                      ossl::lastError()));
    // Closing flushes buffered output; it must come before the rename, or the final name could
    // show a truncated signature.
    out.reset();
    ::chmod(temporary.c_str(), 0644);
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) return foundation::fail(error("cannot replace " + target.string()));
    return {};
}

}  // namespace

std::filesystem::path Signer::signaturePath(const std::filesystem::path& executable) {
    auto path = executable;
    // Appends instead of replacing an extension: "tool.bin" gives "tool.bin.sig".
    path += ".sig";
    return path;
}

foundation::Expected<void> Signer::sign(const std::filesystem::path& executable,
                                        const DevelopmentChain& chain, std::string_view identity) {
    if (!identity::wellFormed(identity)) return foundation::fail(error("not a program identity: " + std::string(identity)));
    auto bytes = readAll(executable);
    if (!bytes) return foundation::fail(bytes.error());
    auto data = ossl::memoryBio(*bytes);
    // Only the intermediate and root go here; CMS_add1_signer adds the leaf itself.
    ossl::CertStack extra(sk_X509_new_null());
    sk_X509_push(extra.get(), X509_dup(chain.intermediate_->certificate.get()));
    sk_X509_push(extra.get(), X509_dup(chain.root_->certificate.get()));
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY;
    // CMS_PARTIAL keeps the structure open, since the identity must be among the signed attributes
    // before CMS_final computes the signature.
    ossl::Cms cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, flags | CMS_PARTIAL));
    CMS_SignerInfo* signer =
        cms ? CMS_add1_signer(cms.get(), chain.leaf_->certificate.get(), chain.leaf_->key.get(), EVP_sha256(), flags)
            : nullptr;
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> attribute(OBJ_txt2obj(ossl::identityAttribute, 1),
                                                                        ASN1_OBJECT_free);
    if (!signer || !attribute ||
        CMS_signed_add1_attr_by_OBJ(signer, attribute.get(), V_ASN1_UTF8STRING, identity.data(),
                                    static_cast<int>(identity.size())) != 1 ||
        CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
        return foundation::fail(error("signing failed: " + ossl::lastError()));
    return writeSignature(executable, cms.get());
}

foundation::Expected<void> Signer::signAdHoc(const std::filesystem::path& executable) {
    auto bytes = readAll(executable);
    if (!bytes) return foundation::fail(bytes.error());
    auto data = ossl::memoryBio(*bytes);
    // Without CMS_PARTIAL or a signer, this one call also finishes the digest.
    ossl::Cms cms(CMS_digest_create(data.get(), EVP_sha256(), CMS_DETACHED | CMS_BINARY));
    if (!cms) return foundation::fail(error("ad-hoc signing failed: " + ossl::lastError()));
    return writeSignature(executable, cms.get());
}

}  // namespace codesign
