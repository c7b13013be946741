// A library whose loading leaves a mark beside it: "<its path>.ran".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Any address inside the library names it; a data object needs no function-pointer cast.
static const char anchor = 0;

__attribute__((constructor)) static void markLoaded(void) {
    Dl_info info;
    char mark[4096];
    if (!dladdr(&anchor, &info) || !info.dli_fname) return;
    snprintf(mark, sizeof mark, "%s.ran", info.dli_fname);
    int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}
