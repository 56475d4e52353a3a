// System libraries opened when first needed rather than linked. Every linked library is mapped,
// relocated and initialised before main runs, together with everything it pulls in; the dialog
// and drawing libraries pull in some sixty, and a window needs none of them for its first frame.
#pragma once

#include <string>

namespace tv {

// Opens `soname` for the rest of the run (never closed: libraries such as GTK register types and
// start threads that outlive any use of them). `global` makes its symbols visible to libraries
// opened later, as linking would. Null when it cannot be opened; `error` then says why.
void* open_library(const char* soname, bool global, std::string& error);

// Looks `name` up in `library` and the libraries it depends on.
void* library_symbol(void* library, const char* name);

// Fills `fn` with the function `name` of `library`; false when the library has no such function.
template <class Fn>
bool resolve_function(void* library, const char* name, Fn*& fn) {
    fn = reinterpret_cast<Fn*>(library_symbol(library, name));
    return fn != nullptr;
}

// Fills a table of functions from one library (null: one that could not be opened), one call
// per function, as a list of names expands to; after the first one missing, the rest are not
// looked up.
class FunctionResolver {
public:
    explicit FunctionResolver(void* library) : library_(library) {}
    template <class Fn>
    void operator()(const char* name, Fn*& fn) {
        if (library_ != nullptr && missing_.empty() && !resolve_function(library_, name, fn)) {
            missing_ = name;
        }
    }
    // Whether every function was found; else `error` says which was not.
    bool complete(std::string& error) const {
        if (!missing_.empty()) {
            error = missing_ + " is missing";
        }
        return missing_.empty();
    }

private:
    void* library_;
    std::string missing_;
};

// Opens `soname` and fills a table of its functions through `fill(FunctionResolver&)`. True when
// the library opened and had every function; else `error` says why.
template <class Fill>
bool load_functions(const char* soname, bool global, std::string& error, Fill fill) {
    void* library = open_library(soname, global, error);
    FunctionResolver resolve(library);
    fill(resolve);
    return library != nullptr && resolve.complete(error);
}

}  // namespace tv
