#include "netext/EngineIdentity.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace netext {
namespace {

// Each tunnel gets an identity no other running tunnel holds; one comes free only
// when its lease is dropped, and an identity a process already runs as is passed over.
TEST(EngineIdentityTest, LeasesAreDistinctComeBackOnlyWhenDroppedAndSkipRunningIdentities) {
    auto identities = std::make_shared<EngineIdentities>();
    auto first = identities->take();
    auto second = identities->take();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(isEngineIdentity(**first));
    EXPECT_TRUE(isEngineIdentity(**second));
    EXPECT_NE(**first, **second);
    const uid_t freed = **first;
    first->reset();
    auto third = identities->take();
    ASSERT_TRUE(third);
    EXPECT_EQ(**third, freed) << "the lowest free identity again";

    if (::geteuid() != 0) return;
    // Another service's engine (or anyone) running as the next free identity: passed over.
    auto probe = identities->take();
    ASSERT_TRUE(probe);
    const uid_t busy = **probe;
    probe->reset();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        if (::syscall(SYS_setresgid, busy, busy, busy) != 0 || ::syscall(SYS_setresuid, busy, busy, busy) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_TRUE(engineIdentitiesInUse().contains(busy));
    auto next = identities->take();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(next);
    EXPECT_NE(**next, busy);
}

TEST(EngineIdentityTest, OnlyTheRangeIsAnEngineIdentity) {
    EXPECT_FALSE(isEngineIdentity(0));
    EXPECT_FALSE(isEngineIdentity(FirstEngineIdentity - 1));
    EXPECT_TRUE(isEngineIdentity(FirstEngineIdentity));
    EXPECT_TRUE(isEngineIdentity(FirstEngineIdentity + EngineIdentityCount - 1));
    EXPECT_FALSE(isEngineIdentity(FirstEngineIdentity + EngineIdentityCount));
}

}  // namespace
}  // namespace netext
