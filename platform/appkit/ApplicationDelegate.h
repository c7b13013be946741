/*
 * Hooks with default bodies, so a delegate overrides just the ones it needs; left alone, the
 * terminate question is answered with terminateNow.
 */
#pragma once

namespace appkit {

enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillBecomeActive() {}
    virtual void applicationDidResignActive() {}
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::terminateNow; }
    virtual void applicationWillTerminate() {}
};

}  // namespace appkit
