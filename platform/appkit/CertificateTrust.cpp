/*
 * Runs one OpenSSL verification over a DER chain and reduces the outcome to yes or no. The CA file
 * fills the trust store, the first certificate is the one checked, and the rest only help to build
 * a path, so a root sent along in the chain is not trusted for being there. Purpose and host are
 * set on the context before the verification that uses them.
 */
#include "appkit/CertificateTrust.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace appkit {

namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
    // Frees the certificates along with the stack, which therefore owns what is pushed onto it.
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

std::unique_ptr<X509, Free> fromDer(const QByteArray& der) {
    // d2i_X509 advances the pointer it is given, so it gets a local one; bytes that do not decode
    // give null.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, Free>(d2i_X509(nullptr, &bytes, der.size()));
}

}  // namespace

bool chainVerifiesAgainstCa(const QList<QByteArray>& derChain, const std::filesystem::path& caFile,
                            const QString& host) {
    if (derChain.isEmpty() || caFile.empty() || host.isEmpty()) return false;
    std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), caFile.c_str()) != 1) return false;

    auto leaf = fromDer(derChain.front());
    if (!leaf) return false;
    std::unique_ptr<STACK_OF(X509), Free> intermediates(sk_X509_new_null());
    for (qsizetype i = 1; i < derChain.size(); ++i) {
        auto certificate = fromDer(derChain[i]);
        if (!certificate || !sk_X509_push(intermediates.get(), certificate.get())) return false;
        // The push stores the pointer without taking a reference, so ownership passes to the
        // stack, and only once the push has succeeded.
        certificate.release();
    }

    // Declared last so that it is destroyed first: it refers to the store, the leaf and the
    // intermediates without owning them.
    std::unique_ptr<X509_STORE_CTX, Free> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // An address literal is matched against the certificate's IP entries, a name against its DNS ones.
    const QByteArray name = (host.startsWith('[') && host.endsWith(']') ? host.mid(1, host.size() - 2) : host).toUtf8();
    // This call fails for text that is not an address, which is what selects the name check.
    // "[::1]" arrives as "::1" and stays an address, while "example.org" goes into the branch.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<std::size_t>(name.size())) != 1) return false;
    }
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace appkit
