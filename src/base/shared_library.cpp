/*
 * Thin wrappers over dlopen and dlsym: open_library binds every symbol at once (RTLD_NOW) and
 * reports dlerror's text, or the soname when dlerror gives none.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace tv {

void* open_library(const char* soname, bool global, std::string& error) {
    void* library = dlopen(soname, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : soname;
    }
    return library;
}

void* library_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

}  // namespace tv
