/*
 * Converts text between UTF-8 and UTF-16, and escapes bytes for lossless round trips or for
 * terminal output. The public converters walk their input one code point at a time. DecodeUtf8
 * validates each UTF-8 sequence and reports how many bytes a bad one spans, and TakeUtf16 joins
 * surrogate pairs. AppendUtf8 and AppendUtf16 encode the result. Nothing is shared between calls.
 */
#include "platform/text/utf.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the encoded length by range and spreads the bits six per byte. For example, U+00E9 gives
// 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9. Every caller here replaces surrogates before calling.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Above the BMP it writes a surrogate pair. For example, U+1F600 becomes 0xF600 after the
// subtraction, so the pair is 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The code point at in[*i], a surrogate pair taken as one; an unpaired surrogate is returned
// as it is. Moves *i past what it took.
char32_t TakeUtf16(std::u16string_view in, size_t* i) {
    const char32_t c = in[*i];
    ++*i;
    if (c >= 0xD800 && c <= 0xDBFF && *i < in.size() && in[*i] >= 0xDC00 && in[*i] <= 0xDFFF) {
        return 0x10000 + ((c - 0xD800) << 10) + (in[(*i)++] - 0xDC00);
    }
    return c;
}

// The code point of the valid UTF-8 sequence at in[i] and its length, or 0 when the bytes
// there are not one; then `*belonging` counts the lead byte and the continuation bytes that
// belonged to it.
size_t DecodeUtf8(std::string_view in, size_t i, char32_t* cp, size_t* belonging) {
    const auto b0 = static_cast<uint8_t>(in[i]);
    *belonging = 1;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t len = 0;
    char32_t min = 0;
    // Leads 0xC0 and 0xC1 are left out, because they could only start overlong two-byte forms.
    // `min` catches overlong three- and four-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, *cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, *cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, *cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    size_t k = 1;
    for (; k < len && i + k < in.size(); ++k) {
        const auto b = static_cast<uint8_t>(in[i + k]);
        // A byte that is not a continuation ends the sequence without being counted, so the caller
        // reads it again as a new lead. For example, E2 82 41 counts 2 bytes as belonging, and
        // 0x41 is then decoded as 'A'.
        if ((b & 0xC0) != 0x80) break;
        *cp = (*cp << 6) | (b & 0x3F);
    }
    *belonging = k;
    // Rejects truncated, overlong, out-of-range and surrogate values, even when every continuation
    // byte was present.
    if (k < len || *cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        size_t belonging = 1;
        const size_t len = DecodeUtf8(in, i, &cp, &belonging);
        // An invalid sequence, lead and continuation bytes, becomes one replacement.
        AppendUtf16(out, len ? cp : kReplacement);
        // On failure the caller skips the bytes that belonged, which is always at least 1, so the
        // loop always moves forward.
        i += len ? len : belonging;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        const char32_t c = TakeUtf16(in, &i);
        AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
    }
    return out;
}

std::u16string BytesToUtf16Escaped(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        size_t belonging = 1;
        const size_t len = DecodeUtf8(in, i, &cp, &belonging);
        if (len) {
            AppendUtf16(out, cp);
            i += len;
        } else {
            // Only bytes of 0x80 and up can fail to decode, so escapes fall in 0xDC80..0xDCFF. For
            // example, byte 0xFF becomes 0xDCFF.
            out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(in[i])));
            ++i;  // each byte on its own, so that the bytes come back exactly
        }
    }
    return out;
}

std::string Utf16EscapedToBytes(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        const char32_t c = TakeUtf16(in, &i);
        // This is the exact range produced at 524. Lower lone surrogates, from 0xD800 upward, do
        // not stand for a byte and become U+FFFD below.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
        } else {
            AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
        }
    }
    return out;
}

std::string EscapeForTerminal(std::string_view in) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(in.size());
    const auto escape = [&](std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<uint8_t>(c);
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    };
    for (size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        // Here `belonging` is ignored, because an invalid sequence is escaped and skipped one byte
        // at a time.
        size_t belonging = 0;
        const size_t len = DecodeUtf8(in, i, &cp, &belonging);
        if (len == 0) {
            escape(in.substr(i, 1));
            ++i;
            continue;
        }
        // C1 controls are checked as code points. For example, U+0085 (C2 85) is printed as
        // "\xc2\x85", while other valid characters are copied unchanged.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            escape(in.substr(i, len));
        } else {
            out.append(in.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace platform
