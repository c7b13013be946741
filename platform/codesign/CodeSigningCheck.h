#pragma once

// Decides whether a client process is signed with the same certificate chain
// as this process and names an identity this process serves. Each step
// writes its trace line, in order, to the sink.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codesign/Code.h"
#include "codesign/CodesignCheckError.h"
#include "codesign/Identity.h"
#include "codesign/Status.h"

namespace codesign {

class CodeSigningCheck final {
public:
    using Trace = std::function<void(std::string_view line)>;

    // Lines go to standard output unless a sink is given; "self" is this
    // process unless a pid is given. Clients must name one of the listed
    // identities (see identity::admitted).
    explicit CodeSigningCheck(Trace trace = {}, pid_t self = 0,
                              std::vector<std::string> clients = {std::string(identity::app)});

    template <class T>
    using Result = std::expected<T, CodesignCheckError>;

    // The client pinned now by its pid; the services use the overload below.
    Result<bool> clientSigningMatchesHelper(pid_t pid);
    // The client pinned at accept: it must still run the program it ran
    // then, unaltered (see PeerProcess::runtimeIntact), signed with our chain.
    Result<bool> clientSigningMatchesHelper(const PeerProcess& client);
    // The answer for a client that could not be pinned: it had ended.
    Result<bool> clientNotFound(int status = static_cast<int>(Status::noSuchCode));
    Result<StaticCode> secStaticCodeSelf();
    Result<StaticCode> secStaticCode(pid_t pid);
    Result<StaticCode> secStaticCode(const PeerProcess& client);
    Result<CertificateList> codeSigningCertificates(StaticCode& code);
    Result<SigningInformation> secCodeInfo(StaticCode& code);
    Result<void> isValid(StaticCode& code);

    static bool signingCertificatesEqual(const CertificateList& a, const CertificateList& b);

private:
    Result<StaticCode> staticCodeOf(pid_t pid);
    void trace(std::string_view line) const;

    Trace trace_;
    pid_t self_;
    std::vector<std::string> clients_;
};

}  // namespace codesign
