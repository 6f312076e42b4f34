// This binary's malloc: the XML parser (expat, which exiv2's check and its XMP toolkit parse
// with) takes its memory with malloc, not with new. While a failure is asked for, the parser's
// allocations on this thread are counted from 0, and the one asked for fails, as it fails when
// memory has run out. Other allocations go to the C library's allocator unchanged.
#include <dlfcn.h>

#include <cstddef>
#include <cstring>

namespace {

thread_local long t_failAt = -1;
thread_local long t_count = 0;
thread_local bool t_asking = false;

bool CalledFromExpat(void* caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname &&
           std::strstr(info.dli_fname, "libexpat") != nullptr;
}

}  // namespace

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
    if (t_failAt >= 0 && !t_asking) {
        t_asking = true;  // dladdr may take memory itself
        const bool expat = CalledFromExpat(__builtin_return_address(0));
        t_asking = false;
        if (expat && t_count++ == t_failAt) {
            return nullptr;
        }
    }
    return __libc_malloc(size);
}

void FailExpatAllocation(long failAt) {
    t_count = 0;
    t_failAt = failAt;
}

long ExpatAllocations() {
    return t_count;
}
