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

// The allocator this malloc stands in front of: AddressSanitizer's, whose free takes the blocks
// back, in its builds; the C library's otherwise.
#if defined(__SANITIZE_ADDRESS__)
extern "C" void* __interceptor_malloc(std::size_t size);
#define SK_NEXT_MALLOC __interceptor_malloc
#else
extern "C" void* __libc_malloc(std::size_t size);
#define SK_NEXT_MALLOC __libc_malloc
#endif

// Not instrumented: AddressSanitizer's start-up calls it before it maps the memory its checks
// read.
extern "C" __attribute__((no_sanitize_address)) void* malloc(std::size_t size) {
    if (t_failAt >= 0 && !t_asking) {
        t_asking = true;  // dladdr may take memory itself
        const bool expat = CalledFromExpat(__builtin_return_address(0));
        t_asking = false;
        if (expat && t_count++ == t_failAt) {
            return nullptr;
        }
    }
    return SK_NEXT_MALLOC(size);
}

void FailExpatAllocation(long failAt) {
    t_count = 0;
    t_failAt = failAt;
}

long ExpatAllocations() {
    return t_count;
}
