#pragma once

// A shared library the program cannot work without, opened on its first use instead
// of by the loader at exec, so a first window does not wait for it. Its forwarders
// find each function once, in the opened library and its dependencies.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace foundation {

class RequiredLibrary final {
public:
    explicit RequiredLibrary(const char* soname)
        : soname_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) missing(::dlerror());
    }

    template <class Function>
    Function symbol(const char* name) const {
        void* found = ::dlsym(handle_, name);
        if (!found) missing(::dlerror());
        return reinterpret_cast<Function>(found);
    }

private:
    // Ends the program as the loader would have ended it at exec.
    [[noreturn]] void missing(const char* what) const {
        std::fprintf(stderr, "%s: %s\n", soname_, what ? what : "unavailable");
        std::_Exit(127);
    }

    const char* soname_;
    void* handle_;
};

}  // namespace foundation
