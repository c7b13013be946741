#pragma once

// Owning handles for the OpenSSL objects this folder uses.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace codesign {
struct Certificate;
}

namespace codesign::ossl {

struct BioFree {
    // The whole chain: a filter pushed on a source owns it.
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using CertStack = std::unique_ptr<STACK_OF(X509), X509StackFree>;

inline Bio memoryBio(std::span<const std::uint8_t> bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string lastError();
// The signed attribute that names the signed program's identity, and the leaf
// extension that marks a development chain (UUID-based arcs of our own).
inline constexpr const char* identityAttribute = "2.25.22207405458155220939187361197998506935";
inline constexpr const char* developmentExtension = "2.25.283934481059671696481369151153222183407";
// The certificate in DER, empty when it does not encode.
Certificate certificateOf(X509* cert);

}  // namespace codesign::ossl
