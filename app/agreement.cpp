/*
 * Turns the licence agreement, stored as an embedded RTF resource, into plain UTF-8 text and asks
 * for it on a terminal. RtfToPlainText walks the RTF once with a small state machine, and the
 * helpers in the anonymous namespace turn code points into UTF-8, read hex escapes and name the
 * groups to drop. TerminalAgreementPrompt prints that text and asks two yes/no questions through
 * AskYesNo, or, without a terminal, explains how to answer and returns an answer marked unasked.
 */
#include "app/agreement.h"

#include <unistd.h>

#include <cctype>
#include <iostream>

#include "platform/resources/resources.h"

namespace sk {
namespace {

// Writes one to three UTF-8 bytes; for example 0xE9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // UTF-16 surrogate values are not characters on their own, so they are written as U+FFFD.
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Windows-1252 characters 0x80..0x9F that differ from Latin-1.
uint32_t Cp1252(unsigned char c) {
    static const uint16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // Bytes outside 0x80..0x9F are the same in Latin-1 and Unicode, so they pass through
    // unchanged.
    return (c >= 0x80 && c < 0xA0) ? high[c - 0x80] : c;
}

// Returns -1 for any character that is not a hex digit, which the caller treats as a malformed
// escape.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSkippedDestination(const std::string& word) {
    return word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
           word == "pict" || word == "header" || word == "footer";
}

}  // namespace

// Drops text by group depth: skip_below holds the depth of the outermost dropped group, and only
// leaving that group ends the dropping.
std::string RtfToPlainText(std::string_view rtf) {
    std::string out;
    int depth = 0;
    int skip_below = -1;    // while set, text of groups at this depth or deeper is dropped
    size_t skip_chars = 0;  // fallback characters after \uN
    size_t i = 0;
    const auto emit = [&](uint32_t cp) {
        if (skip_chars > 0) {
            --skip_chars;
            return;
        }
        if (skip_below < 0) AppendUtf8(out, cp);
    };
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            ++i;
            // A group that opens with \* is an ignorable destination; the check on skip_below
            // keeps an outer dropped group in charge of the dropping.
            if (i + 1 < rtf.size() && rtf[i] == '\\' && rtf[i + 1] == '*' && skip_below < 0)
                skip_below = depth;
            continue;
        }
        if (c == '}') {
            if (skip_below == depth) skip_below = -1;
            --depth;
            ++i;
            continue;
        }
        // Raw line breaks in RTF are layout only; breaks in the text come only from \par and
        // \line.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            emit(static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        // A control symbol or word.
        ++i;
        if (i >= rtf.size()) break;
        const char s = rtf[i];
        if (s == '\\' || s == '{' || s == '}') {
            emit(static_cast<unsigned char>(s));
            ++i;
            continue;
        }
        if (s == '\'') {
            // A missing or non-hex digit emits nothing, but the three characters are still passed
            // over.
            const int hi = i + 1 < rtf.size() ? HexDigit(rtf[i + 1]) : -1;
            const int lo = i + 2 < rtf.size() ? HexDigit(rtf[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) emit(Cp1252(static_cast<unsigned char>(hi * 16 + lo)));
            i += 3;
            continue;
        }
        // Control symbols other than \~ (non-breaking space) produce no text.
        if (!std::isalpha(static_cast<unsigned char>(s))) {
            if (s == '~') emit(0xA0);
            ++i;
            continue;
        }
        std::string word;
        while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i]))) word += rtf[i++];
        bool negative = false;
        if (i < rtf.size() && rtf[i] == '-') {
            negative = true;
            ++i;
        }
        long number = 0;
        bool has_number = false;
        while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i])) &&
               number < 1000000) {
            number = number * 10 + (rtf[i++] - '0');
            has_number = true;
        }
        if (negative) number = -number;
        if (i < rtf.size() && rtf[i] == ' ') ++i;  // the delimiting space belongs to the word
        // Marks the group that holds the word, for example {\fonttbl ...}, as dropped.
        if (IsSkippedDestination(word) && skip_below < 0) skip_below = depth;
        if (word == "par" || word == "line")
            emit('\n');
        else if (word == "tab")
            emit('\t');
        else if (word == "u" && has_number) {
            emit(static_cast<uint32_t>(number < 0 ? number + 65536 : number));
            skip_chars = 1;
        }
    }
    return out;
}

std::string AgreementPlainText() {
    const auto bytes = platform::resources::Find("RTF", "SKlicense.rtf");
    // A missing resource gives empty agreement text rather than an error.
    if (bytes.empty()) return {};
    return RtfToPlainText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TerminalAgreementPrompt::TerminalAgreementPrompt(std::string text, std::istream& in,
                                                 std::ostream& out, bool interactive)
    : text_(std::move(text)), in_(in), out_(out), interactive_(interactive) {}

std::unique_ptr<TerminalAgreementPrompt> TerminalAgreementPrompt::ForStdio() {
    // The text and the questions go to standard error, and questions are asked only when isatty
    // reports that standard input is a terminal.
    return std::make_unique<TerminalAgreementPrompt>(AgreementPlainText(), std::cin, std::cerr,
                                                     isatty(STDIN_FILENO) == 1);
}

bool TerminalAgreementPrompt::AskYesNo(const char* question, bool default_yes) {
    out_ << question << (default_yes ? " [Y/n] " : " [y/N] ") << std::flush;
    std::string answer;
    // End of input or a failed read means no, even when the default is yes.
    if (!std::getline(in_, answer)) {
        out_ << '\n';
        return false;  // end of input answers no
    }
    size_t k = 0;
    while (k < answer.size() && std::isspace(static_cast<unsigned char>(answer[k]))) ++k;
    // An empty or all-blank line takes the default.
    if (k == answer.size()) return default_yes;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[k])));
    // Only the first non-blank character counts, in either case: "Yes" and "y" accept, while "no",
    // "x" or anything else refuse.
    return c == 'y';
}

AgreementAnswer TerminalAgreementPrompt::Ask(int consent) {
    AgreementAnswer answer;
    // An undecided (-1) or any other value counts as refused, so the usage question defaults to
    // yes only when consent was given before.
    answer.consent = consent == kConsentGiven ? kConsentGiven : kConsentRefused;
    if (!interactive_) {
        // The three messages share one ending; the hint about answering both questions is used
        // only when the agreement was already accepted and there is no reason it must be accepted
        // again.
        const bool onlyConsent = onlyConsentOpen_ && whyAskedAgain_.empty();
        if (onlyConsent)
            out_ << "silkenshade: the licence agreement has been accepted, but the question on "
                    "sending usage data has not been answered yet";
        else if (whyAskedAgain_.empty())
            out_ << "silkenshade: the licence agreement has not been accepted yet";
        else
            out_ << "silkenshade: the licence agreement has to be accepted again, because "
                 << whyAskedAgain_;
        out_ << ", and there is no terminal to ask.\nRun the program once from a terminal, for "
                "example\n    "
             << command_ << " -h photo.jpg\n";
        if (onlyConsent)
            out_ << "then answer \"y\" to accept the agreement again, and \"y\" or \"n\" to the "
                    "question on usage data.\n";
        else
            out_ << "then read the agreement and answer \"y\" to accept it.\n";
        // With no terminal, accepted stays false and unasked tells the caller why.
        answer.unasked = true;
        return answer;
    }
    if (!whyAskedAgain_.empty())
        out_ << "The licence agreement is asked for again, because " << whyAskedAgain_ << ".\n\n";
    out_ << text_ << "\n\n";
    // Declining returns at once, with the normalised consent unchanged and the usage question
    // never asked.
    if (!AskYesNo("Do you accept the licence agreement?", false)) return answer;
    answer.accepted = true;
    answer.consent = AskYesNo(
                         "Please help us improve your experience with our products, services and "
                         "customer support by automatically sending diagnostic and usage data. "
                         "Send usage data?",
                         consent == kConsentGiven)
                         ? kConsentGiven
                         : kConsentRefused;
    return answer;
}

}  // namespace sk
