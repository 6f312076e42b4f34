#pragma once
// The end-user agreement and the usage-data consent.
//
// Preferences involved: prLa (agreement accepted: 0 or 1) and prDc (usage-data consent: -1 not
// asked yet, 0 refused, 1 given). The agreement is asked for when prLa is missing or 0, or when
// prDc is -1. The consent starts unchecked: a consent that was never given is never presumed.
//
// Usage rule: a usage session may be opened, and usage data recorded or sent, only while prDc
// is exactly 1. Undecided (-1), refused (0) or a missing entry never open one, and a headless run
// opens none either.
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace sk {

inline constexpr int kConsentUndecided = -1;
inline constexpr int kConsentRefused = 0;
inline constexpr int kConsentGiven = 1;

inline bool MayOpenUsageSession(std::optional<int> prDc, bool headless) {
    return !headless && prDc.has_value() && *prDc == kConsentGiven;
}

// Whether the run must ask for the agreement before it goes on.
inline bool AgreementNeeded(std::optional<int> prLa, std::optional<int> prDc) {
    return !prLa.has_value() || *prLa == 0 || (prDc.has_value() && *prDc == kConsentUndecided);
}

struct AgreementAnswer {
    bool accepted = false;
    int consent = kConsentRefused;  // the consent the user left checked: 0 or 1
    bool unasked = false;  // nobody could be asked (no terminal): neither accepted nor refused
};

// Asks the user to accept the agreement; the filter window's dialog and the terminal form
// implement it. `consent` is the current prDc (missing counts as 0); the consent box is
// checked only when it is 1.
class AgreementPrompt {
  public:
    virtual ~AgreementPrompt() = default;
    virtual AgreementAnswer Ask(int consent) = 0;

    // The command that starts this program, as the user can type it again.
    void SetCommand(std::string command) { command_ = std::move(command); }
    // Why the agreement is asked for although it may have been accepted before (a clause such as
    // "the preferences could not be read"); empty when there is no such reason.
    void SetWhyAskedAgain(std::string why) { whyAskedAgain_ = std::move(why); }
    // Whether the agreement was accepted before and only the usage-data question is open.
    void SetOnlyConsentOpen(bool only) { onlyConsentOpen_ = only; }

  protected:
    std::string command_ = "silkenshade";
    std::string whyAskedAgain_;
    bool onlyConsentOpen_ = false;
};

// The terminal form: prints the agreement and asks two yes/no questions when standard input is
// a terminal; otherwise refuses and says how to accept.
class TerminalAgreementPrompt : public AgreementPrompt {
  public:
    TerminalAgreementPrompt(std::string text, std::istream& in, std::ostream& out,
                            bool interactive);
    // Over stdin and stderr; interactive when stdin is a terminal.
    static std::unique_ptr<TerminalAgreementPrompt> ForStdio();
    AgreementAnswer Ask(int consent) override;

  private:
    bool AskYesNo(const char* question, bool default_yes);
    std::string text_;
    std::istream& in_;
    std::ostream& out_;
    bool interactive_;
};

// The agreement as plain text, from the embedded "SKlicense.rtf" resource ("RTF" type); empty
// when the resource is missing.
std::string AgreementPlainText();

// Plain text of a simple RTF document: groups of destinations ({\*...}, font and colour
// tables) are dropped, \par and \line become line breaks, \'hh escapes are read as Windows-1252
// bytes and written as UTF-8, \uN as that code point.
std::string RtfToPlainText(std::string_view rtf);

}  // namespace sk
