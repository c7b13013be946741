/*
 * Checks two test helpers: the certificates TestPki issues, and the folders and environment
 * TempHome sets up. The certificate test reads the issued files back and lets OpenSSL judge both
 * chain and purpose. The other tests create the helper in an inner scope and look at the file
 * system or environment inside and after it, so the work of its destructor is tested too.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>

#include "support/TempHome.h"
#include "support/TestPki.h"

namespace support {
namespace {

// The result is null both when the file cannot be opened and when it holds no readable PEM
// certificate, so callers need a single check.
std::unique_ptr<X509, decltype(&X509_free)> readCertificate(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    X509* cert = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    return {cert, &X509_free};
}

// Verifies the leaf against the CA for the given purpose (X509_PURPOSE_*).
bool verifies(const std::filesystem::path& caFile, const std::filesystem::path& leafFile, int purpose) {
    auto ca = readCertificate(caFile);
    auto leaf = readCertificate(leafFile);
    if (!ca || !leaf) return false;
    // The store trusts this one CA and nothing of the machine's, so a leaf from another CA finds
    // no issuer. Adding the certificate takes a reference of its own, and ca still frees its own.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca.get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf.get(), nullptr);
    X509_STORE_CTX_set_purpose(context, purpose);
    // Only 1 means verified: 0 is a rejected chain, and a negative value is an error that would
    // count as true in a plain test.
    const bool ok = X509_verify_cert(context) == 1;
    // The context points into the store, so it goes first.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return ok;
}

TEST(TestPki, IssuesCertificatesThatChainToItsCaForTheirPurpose) {
    TestPki pki;
    TestPki other("Other CA");
    const auto extraServer = pki.issueServer("backend", {"backend.test"}, {"127.0.0.2"});
    EXPECT_TRUE(verifies(pki.ca().certificate, pki.server().certificate, X509_PURPOSE_SSL_SERVER));
    EXPECT_TRUE(verifies(pki.ca().certificate, extraServer.certificate, X509_PURPOSE_SSL_SERVER));
    EXPECT_TRUE(verifies(pki.ca().certificate, pki.client().certificate, X509_PURPOSE_SSL_CLIENT));
    EXPECT_FALSE(verifies(pki.ca().certificate, pki.client().certificate, X509_PURPOSE_SSL_SERVER));
    EXPECT_FALSE(verifies(other.ca().certificate, pki.server().certificate, X509_PURPOSE_SSL_SERVER));
    EXPECT_EQ(std::filesystem::status(pki.server().privateKey).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

TEST(TestPki, FolderGoesAwayWithTheObject) {
    std::filesystem::path folder;
    {
        TestPki pki;
        // A copy, because the path is still needed after pki is gone.
        folder = pki.directory();
        EXPECT_TRUE(std::filesystem::exists(pki.ca().certificate));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// One XDG variable starts out set and the other unset, so restoring is checked both for giving
// back an old value and for removing a variable that was not there.
TEST(TempHome, PointsHomeAndXdgFoldersIntoItselfAndRestoresThem) {
    ::setenv("XDG_CONFIG_HOME", "/before/config", 1);
    ::unsetenv("XDG_DATA_HOME");
    // Copied into a string, since the pointer from getenv may not survive a later setenv.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::filesystem::path folder;
    {
        TempHome temp;
        folder = temp.path();
        EXPECT_EQ(std::getenv("HOME"), folder.string());
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), temp.configHome().string());
        EXPECT_EQ(std::getenv("XDG_DATA_HOME"), temp.dataHome().string());
        EXPECT_TRUE(std::filesystem::is_directory(temp.configHome()));
        EXPECT_TRUE(std::filesystem::is_directory(temp.dataHome()));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), "/before/config");
    EXPECT_EQ(std::getenv("XDG_DATA_HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), home);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace support
