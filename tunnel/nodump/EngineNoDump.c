// Preloaded into every engine a root tunnel program starts: the kernel makes
// each new program dumpable again, so the engine turns it off itself, before
// its own code runs. Not dumpable, its memory and /proc files are closed even
// to processes of its own identity. Its own children get nothing preloaded.

#include <stdlib.h>
#include <sys/prctl.h>

__attribute__((constructor)) static void korvexEngineNoDump(void) {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) abort();
    unsetenv("LD_PRELOAD");
}
