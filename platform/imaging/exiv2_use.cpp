#include "platform/imaging/exiv2_use.h"

#include <algorithm>
#include <new>

#include "platform/imaging/codec_internal.h"

namespace platform::imaging::detail {

namespace {

// What exiv2 says of errors while it is in use (null while it is not), and whether memory ran
// out as it was kept.
std::string* g_exiv2Said = nullptr;
bool g_exiv2SaidLost = false;

void KeepExiv2Message(int, const char* text) {
    if (!g_exiv2Said || !text) return;
    try {
        g_exiv2Said->append(text);
    } catch (...) {
        g_exiv2SaidLost = true;
    }
}

// exiv2 keeps process-wide state (XMP toolkit, namespace registry); one user at a time.
std::mutex& Exiv2Lock() {
    static std::mutex lock;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(KeepExiv2Message);
        Exiv2::XmpParser::initialize();
    });
    return lock;
}

}  // namespace

bool SaysXmpParserNotMade(const std::string& said) {
    return said.find("Could not create expat parser") != std::string::npos ||
           said.find("Failure creating Expat parser") != std::string::npos;
}

Exiv2Use::Exiv2Use() : hold_(Exiv2Lock()) {
    g_exiv2Said = &said_;
    g_exiv2SaidLost = false;
}

Exiv2Use::~Exiv2Use() {
    g_exiv2Said = nullptr;
}

void Exiv2Use::ThrowIfMemoryRanOut() const {
    if (g_exiv2SaidLost || SaysMemoryRanOut(said_) || SaysXmpParserNotMade(said_))
        throw std::bad_alloc();
}

}  // namespace platform::imaging::detail
