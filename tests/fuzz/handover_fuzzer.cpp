// The hand-over message as the path server receives it: tag, count, lengths and UTF-16 text,
// fed in pieces of the sizes a socket may deliver.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::ipc::PathMessageReader;
    if (size == 0) return 0;
    // The first byte chooses the piece size; the rest is the stream.
    const size_t piece = 1 + data[0] % 64;
    PathMessageReader reader(platform::ipc::Limits{64, 512, 10000});
    PathMessageReader::State state = PathMessageReader::State::NeedMore;
    for (size_t at = 1; at < size && state == PathMessageReader::State::NeedMore; at += piece) {
        const size_t n = std::min(piece, size - at);
        state = reader.Feed(data + at, n);
    }
    if (state == PathMessageReader::State::Done) {
        const std::vector<std::string> paths = reader.Paths();
        if (paths.size() > 64) __builtin_trap();
        // What the sender's encoding of these paths gives reads back the same.
        const std::string again = platform::ipc::EncodePathMessage(paths);
        PathMessageReader second(platform::ipc::Limits{64, 4096, 10000});
        if (second.Feed(reinterpret_cast<const unsigned char*>(again.data()), again.size()) !=
                PathMessageReader::State::Done ||
            second.Paths() != paths)
            __builtin_trap();
    }
    return 0;
}
