#pragma once

// Decides whether a client process is signed with the same certificate chain
// as this process. Each step writes its trace line, in order, to the sink.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string_view>

#include "codesign/Code.h"
#include "codesign/CodesignCheckError.h"

namespace codesign {

class CodeSigningCheck final {
public:
    using Trace = std::function<void(std::string_view line)>;

    // Lines go to standard output unless a sink is given; "self" is this
    // process unless a pid is given.
    explicit CodeSigningCheck(Trace trace = {}, pid_t self = 0);

    template <class T>
    using Result = std::expected<T, CodesignCheckError>;

    Result<bool> clientSigningMatchesHelper(pid_t pid);
    Result<StaticCode> secStaticCodeSelf();
    Result<StaticCode> secStaticCode(pid_t pid);
    Result<CertificateList> codeSigningCertificates(StaticCode& code);
    Result<SigningInformation> secCodeInfo(StaticCode& code);
    Result<void> isValid(StaticCode& code);

    static bool signingCertificatesEqual(const CertificateList& a, const CertificateList& b);

private:
    Result<StaticCode> staticCodeOf(pid_t pid);
    void trace(std::string_view line) const;

    Trace trace_;
    pid_t self_;
};

}  // namespace codesign
