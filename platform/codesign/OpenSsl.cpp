/*
 * Turns OpenSSL's error queue and certificates into plain strings and DER bytes. A Certificate
 * holds only DER, so each question to it parses the bytes again, and bytes that do not parse give
 * an empty subject or no development mark.
 */
#include "codesign/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>

#include "codesign/Certificate.h"

namespace codesign {

namespace ossl {

// Takes the oldest queued code and drops the rest, so they are not mistaken for a later failure.
std::string lastError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

Certificate certificateOf(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    Certificate out;
    if (n > 0) out.der.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

}  // namespace ossl

std::string Certificate::subject() const {
    const unsigned char* p = der.data();
    ossl::Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return {};
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), buffer, sizeof buffer);
    return buffer;
}

bool Certificate::development() const {
    const unsigned char* p = der.data();
    ossl::Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return false;
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> marker(OBJ_txt2obj(ossl::developmentExtension, 1),
                                                                     ASN1_OBJECT_free);
    // The search starts before the first extension; presence alone decides, the value is not read.
    return marker && X509_get_ext_by_OBJ(cert.get(), marker.get(), -1) >= 0;
}

}  // namespace codesign
