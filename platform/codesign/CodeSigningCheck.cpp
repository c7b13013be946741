/*
 * Decides whether a client process may be served, by comparing its verified certificate chain with
 * this process's own and then checking the identity it names. Our own chain is read first; then
 * the client's executable is opened, its signature verified, and the process looked at once more
 * before the verdict. A step that fails travels up as a CodesignCheckError with the message for
 * its status, while a plain false is a refusal. The steps write trace lines as they run, so
 * reordering them changes the trace.
 */
#include "codesign/CodeSigningCheck.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "codesign/Status.h"

namespace codesign {

namespace {

constexpr std::string_view kExecute = "@CODESIGN executeSecFunction";

// T appears only in the return type, so callers have to spell it out.
template <class T>
std::expected<T, CodesignCheckError> failure(int status) {
    return std::unexpected(CodesignCheckError{errorMessage(status)});
}

}  // namespace

CodeSigningCheck::CodeSigningCheck(Trace trace, pid_t self, std::vector<std::string> clients)
    : trace_(std::move(trace)), self_(self > 0 ? self : ::getpid()), clients_(std::move(clients)) {}

// Without a sink, the line and its newline go out in one write and are flushed, so the line shows
// at once even when standard output is a buffered pipe.
void CodeSigningCheck::trace(std::string_view line) const {
    if (trace_) {
        trace_(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

CodeSigningCheck::Result<bool> CodeSigningCheck::clientSigningMatchesHelper(pid_t pid) {
    auto client = PeerProcess::ofPid(pid);
    if (!client) return clientNotFound(client.error());
    return clientSigningMatchesHelper(**client);
}

// Ends in an error on each path. If our own signature cannot be read, that error is returned
// instead of the given status, just as it would be for a live client.
CodeSigningCheck::Result<bool> CodeSigningCheck::clientNotFound(int status) {
    // The same steps as for a live client, so the traces match.
    auto self = secStaticCodeSelf();
    if (!self) return std::unexpected(self.error());
    auto own = codeSigningCertificates(*self);
    if (!own) return std::unexpected(own.error());
    trace("@CODESIGN secStaticCode forPID");
    trace(kExecute);
    return failure<bool>(status);
}

CodeSigningCheck::Result<bool> CodeSigningCheck::clientSigningMatchesHelper(const PeerProcess& client) {
    auto self = secStaticCodeSelf();
    if (!self) return std::unexpected(self.error());
    auto own = codeSigningCertificates(*self);
    if (!own) return std::unexpected(own.error());
    auto code = secStaticCode(client);
    if (!code) return std::unexpected(code.error());
    // A signature that names another signer refuses the client before its program
    // (up to 1 GiB) is hashed; one that names ours is proven by the hash below.
    if (auto claimed = code->claimedCertificates(); claimed && !signingCertificatesEqual(*own, *claimed)) return false;
    // A client whose claimed chain could not be read was not judged above. It gets here, and the
    // validity check returns the reason as an error, for example that there is no signature file.
    auto theirs = codeSigningCertificates(*code);
    if (!theirs) return std::unexpected(theirs.error());
    // Judged after the signature was read too: an exec or an attach meanwhile
    // would leave a verdict about another program.
    if (auto same = client.unchanged(); !same) return failure<bool>(same.error());
    if (auto traced = client.untraced(); !traced) return failure<bool>(traced.error());
    // This compares the chain that came out of the verification; the comparison above had only the
    // signature's own claim to go by.
    if (!signingCertificatesEqual(*own, *theirs)) return false;
    // Cached by the validity check above.
    auto information = code->signingInformation();
    // If the information cannot be had, the answer is false and not an error.
    return information && identity::admitted(information->identity, clients_, *own);
}

// The Code object holds the pidfd until StaticCode::of has returned, because that call uses it to
// confirm that the pid still belongs to the same process. Afterwards the opened file stands on its
// own.
CodeSigningCheck::Result<StaticCode> CodeSigningCheck::staticCodeOf(pid_t pid) {
    trace(kExecute);
    auto code = Code::forPid(pid);
    if (!code) return failure<StaticCode>(code.error());
    trace(kExecute);
    auto staticCode = StaticCode::of(*code);
    if (!staticCode) return failure<StaticCode>(staticCode.error());
    return std::move(*staticCode);
}

// The process is checked before its file is opened, and StaticCode::of then compares the opened
// file with the executable recorded for the client.
CodeSigningCheck::Result<StaticCode> CodeSigningCheck::secStaticCode(const PeerProcess& client) {
    trace("@CODESIGN secStaticCode forPID");
    trace(kExecute);
    if (auto same = client.unchanged(); !same) return failure<StaticCode>(same.error());
    if (auto intact = client.runtimeIntact(); !intact) return failure<StaticCode>(intact.error());
    trace(kExecute);
    auto staticCode = StaticCode::of(client);
    if (!staticCode) return failure<StaticCode>(staticCode.error());
    // StaticCode owns a file descriptor and can only be moved, so it is moved out of the result.
    return std::move(*staticCode);
}

CodeSigningCheck::Result<StaticCode> CodeSigningCheck::secStaticCodeSelf() {
    trace("@CODESIGN secStaticCodeSelf");
    return staticCodeOf(self_);
}

CodeSigningCheck::Result<StaticCode> CodeSigningCheck::secStaticCode(pid_t pid) {
    trace("@CODESIGN secStaticCode forPID");
    return staticCodeOf(pid);
}

CodeSigningCheck::Result<CertificateList> CodeSigningCheck::codeSigningCertificates(
    StaticCode& code) {
    trace("@CODESIGN codeSigningCertificates(forStaticCode ");
    auto info = secCodeInfo(code);
    if (!info) return std::unexpected(info.error());
    return std::move(info->certificates);
}

// The validity check leaves its information in the code object, so signingInformation finds it
// there and the file is not checked a second time.
CodeSigningCheck::Result<SigningInformation> CodeSigningCheck::secCodeInfo(StaticCode& code) {
    trace("@CODESIGN secCodeInfo(forStaticCode ");
    trace("@CODESIGN isValid secStaticCode");
    auto valid = isValid(code);
    if (!valid) return std::unexpected(valid.error());
    trace(kExecute);
    auto info = code.signingInformation();
    if (!info) return failure<SigningInformation>(info.error());
    return std::move(*info);
}

CodeSigningCheck::Result<void> CodeSigningCheck::isValid(StaticCode& code) {
    trace(kExecute);
    auto valid = code.checkValidity();
    if (!valid) return failure<void>(valid.error());
    return {};
}

// Order counts, and an empty list equals nothing, not even another empty list. Two development
// chains that share only their root have three certificates each but differ at index 0, the leaf,
// so they are not equal.
bool CodeSigningCheck::signingCertificatesEqual(const CertificateList& a,
                                                const CertificateList& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

}  // namespace codesign
