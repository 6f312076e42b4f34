/*
 * Checks three parts of the licence-agreement handling: when a usage session may open, when the
 * agreement must be asked for, and how the terminal prompt reads its two answers or, with no
 * terminal, refuses and explains how to accept. It also checks the conversion of RTF into plain
 * text, on a small sample and on the embedded agreement. The prompt tests feed answers through an
 * input stream and compare what was written to an output stream.
 */
#include "app/agreement.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "resources/app_agreement.h"

using namespace sk;

// Only a stored consent of 1 allows a session. Refused (0), undecided (-1) and missing values all
// block it, and a true second argument blocks it even when consent is 1.
TEST(ConsentRules, UsageSessionOnlyWithConsentGiven) {
    EXPECT_TRUE(MayOpenUsageSession(1, false));
    EXPECT_FALSE(MayOpenUsageSession(1, true));
    EXPECT_FALSE(MayOpenUsageSession(0, false));
    EXPECT_FALSE(MayOpenUsageSession(-1, false));
    EXPECT_FALSE(MayOpenUsageSession(std::nullopt, false));
}

// The agreement is asked for unless the licence value is exactly 1 and consent is not -1. A
// missing consent beside an accepted licence counts as settled.
TEST(ConsentRules, WhenTheAgreementIsAskedFor) {
    struct Case {
        std::optional<int> prLa, prDc;
        bool needed;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {0, 1, true},
        {1, -1, true},
        {1, 0, false},
        {1, 1, false},
        {1, std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(AgreementNeeded(c.prLa, c.prDc), c.needed);
}

// Each input gives the agreement answer on the first line and the consent answer on the second.
// For example, "y\nn\n" with a prior consent of 1 gives accepted and consent 0, because an
// explicit answer overrides the default.
TEST(TerminalAgreement, AnswersTable) {
    struct Case {
        const char* input;
        int consent_before;
        bool accepted;
        int consent_after;
    } cases[] = {
        {"y\ny\n", -1, true, 1},
        {"yes\n\n", -1, true, 0},  // the consent question defaults to no
        {"y\nn\n", 1, true, 0},
        {"y\n\n", 1, true, 1},  // a consent already given stays the default
        {"\n", -1, false, 0},   // the agreement question defaults to no
        {"n\n", -1, false, 0},
        {"", -1, false, 0},  // end of input
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        // The last argument lets the prompt read from the input stream. The agreement text passed
        // here must appear in the output of every case, even at end of input.
        TerminalAgreementPrompt prompt("AGREEMENT TEXT", in, out, true);
        const AgreementAnswer a = prompt.Ask(c.consent_before);
        EXPECT_EQ(a.accepted, c.accepted);
        EXPECT_EQ(a.consent, c.consent_after);
        EXPECT_NE(out.str().find("AGREEMENT TEXT"), std::string::npos);
    }
}

// Without a terminal nothing is asked: the message says what is open and how to answer it.
TEST(TerminalAgreement, WithoutATerminalItRefusesAndSaysHowToAccept) {
    // These parts are shared between the cases, so each expected message is built the same way as
    // the prompt composes it.
    const std::string how =
        ", and there is no terminal to ask.\nRun the program once from a terminal, for example\n"
        "    /opt/sk/build/app/silkenshade -h photo.jpg\n";
    const std::string accept = "then read the agreement and answer \"y\" to accept it.\n";
    // When a reason for asking again is set, it takes precedence over the consent-only wording, as
    // the fourth case shows with onlyConsentOpen true.
    const std::string again =
        "silkenshade: the licence agreement has to be accepted again, because the preferences "
        "could not be read (see above)" +
        how + accept;
    struct Case {
        const char* what;
        bool onlyConsentOpen;
        const char* why;
        int consent;
        std::string said;
    } cases[] = {
        {"never accepted", false, "", -1,
         "silkenshade: the licence agreement has not been accepted yet" + how + accept},
        {"accepted, the usage-data question open", true, "", -1,
         "silkenshade: the licence agreement has been accepted, but the question on sending "
         "usage data has not been answered yet" +
             how +
             "then answer \"y\" to accept the agreement again, and \"y\" or \"n\" to the "
             "question on usage data.\n"},
        {"unreadable preferences", false, "the preferences could not be read (see above)", 1,
         again},
        {"unreadable preferences, the question open", true,
         "the preferences could not be read (see above)", -1, again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in("y\ny\n");
        std::ostringstream out;
        // False means there is no terminal, so the prompt only writes its message and declines.
        TerminalAgreementPrompt prompt("AGREEMENT TEXT", in, out, false);
        prompt.SetCommand("/opt/sk/build/app/silkenshade");
        prompt.SetWhyAskedAgain(c.why);
        prompt.SetOnlyConsentOpen(c.onlyConsentOpen);
        EXPECT_FALSE(prompt.Ask(c.consent).accepted);
        EXPECT_EQ(out.str(), c.said);
        // Input holding "y" answers is still left unread, which shows the prompt never reads
        // without a terminal.
        EXPECT_EQ(in.tellg(), 0);  // nothing was read
    }
}

TEST(TerminalAgreement, TheQuestionSaysWhyItIsAskedAgain) {
    std::istringstream in("y\nn\n");
    std::ostringstream out;
    TerminalAgreementPrompt prompt("AGREEMENT TEXT", in, out, true);
    prompt.SetWhyAskedAgain("the preferences could not be read (see above)");
    // Answering "y" then "n" accepts the agreement, so the reason is shown on a successful run
    // too.
    EXPECT_TRUE(prompt.Ask(-1).accepted);
    // An rfind from position 0 is a prefix test: the reason sentence and a blank line must come
    // before the agreement text.
    EXPECT_EQ(out.str().rfind("The licence agreement is asked for again, because the "
                              "preferences could not be read (see above).\n\nAGREEMENT TEXT",
                              0),
              0u)
        << out.str();
}

TEST(RtfText, ReadsTheSubsetOurDocumentUses) {
    const char* rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\generator x}\\f0\\fs18 "
        "{\\b Title \\'96 one}\\par Caf\\'e9 \\u8364? \\{x\\}\\\\\\line end}";
    // Groups such as the font table and the starred group are dropped, along with formatting words
    // like b, f0 and fs18. Hex and u escapes come out as UTF-8, the character after a u escape is
    // skipped, escaped braces and backslashes stay literal, and par and line become newlines.
    EXPECT_EQ(RtfToPlainText(rtf), "Title \xE2\x80\x93 one\nCaf\xC3\xA9 \xE2\x82\xAC {x}\\\nend");
}

TEST(RtfText, EmbeddedAgreementIsReadable) {
    // The embedded resource has to be registered before AgreementPlainText can find it. The checks
    // then confirm that no RTF control characters or font names remain in the text.
    platform::resources::Register_app_agreement();
    const std::string text = AgreementPlainText();
    EXPECT_NE(text.find("Licence Agreement"), std::string::npos);
    EXPECT_NE(text.find("Usage data"), std::string::npos);
    EXPECT_EQ(text.find('\\'), std::string::npos);
    EXPECT_EQ(text.find("Arial"), std::string::npos);
}
