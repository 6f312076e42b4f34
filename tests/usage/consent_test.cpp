// The consent rules as the application applies them: a usage record or request exists only
// while prDc is exactly 1 and the program runs with its window.
#include <gtest/gtest.h>

#include <map>

#include "app/application.h"
#include "tests/usage/loopback_server.h"
#include "tests/usage/usage_fixture.h"
#include "usage/client.h"

namespace fs = std::filesystem;
using namespace sk::prefs;

namespace {

// Accepts the agreement with a fixed consent value. It runs the callback before answering, so the
// callback sees the server and the disk exactly as they were when the question was asked.
class AcceptingPrompt : public sk::AgreementPrompt {
  public:
    AcceptingPrompt(int consent, std::function<void()> onAsk) : consent_(consent), onAsk_(onAsk) {}
    sk::AgreementAnswer Ask(int) override {
        onAsk_();
        return {true, consent_};
    }

  private:
    int consent_;
    std::function<void()> onAsk_;
};

// The application with its settings in memory; the window reports one event when it closes.
class ConsentApp : public CApplication {
  public:
    explicit ConsentApp(UsageServiceSettings service) : service_(std::move(service)) {}
    // Closing the session here makes the end of each test's inner scope the point after which the
    // server's requests and the files on disk are checked.
    ~ConsentApp() override { CloseUsageSession(1); }

    // Preference and preset storage do nothing, so the only preferences the application sees are
    // the ones each test puts into prefs.
    void LoadPreferences() override {}
    bool SavePreferences() override { return true; }
    void MigratePresets() override {}
    void LoadPresets(bool) override {}
    void LoadLastUsed() override {}
    bool SaveLastUsed() override { return true; }
    // An id that was never set gives nullopt, which is how the tests model a missing preference.
    std::optional<int> GetPreference(uint32_t id) const override {
        auto it = prefs.find(id);
        return it == prefs.end() ? std::nullopt : std::optional<int>(it->second);
    }
    void SetPreference(uint32_t id, int v) override { prefs[id] = v; }
    // Reports one sk_app event instead of showing a window and returns success; the run-sequence
    // test looks for this event in the log.
    bool ShowMainDialog() override {
        ReportUsageEvent(u"sk_app", {{u"je", u"ok"}});
        return true;
    }

    std::map<uint32_t, int> prefs;

  protected:
    // The client talks to whatever service the test passed in, here always the loopback server.
    std::unique_ptr<CUsageSessionClient> CreateUsageClient() override {
        return std::make_unique<CUsageClient>(service_);
    }

  private:
    UsageServiceSettings service_;
};

// One reply for each request expected when consent holds. Both replies have zero delay and zero
// stall.
std::vector<LoopbackReply> Service() {
    return {{0, HttpReply(200, R"({"ds":"c"})"), 0}, {0, HttpReply(200, R"({"group":3})"), 0}};
}

class ConsentTest : public UsageFolderTest {};

}  // namespace

TEST_F(ConsentTest, MatrixThroughTheApplicationsCalls) {
    // The four values, each crossed with headless and window, make eight cases; only the value 1
    // with a window expects data.
    const std::optional<int> values[] = {-1, 0, 1, std::nullopt};
    for (const std::optional<int>& prDc : values) {
        for (bool headless : {true, false}) {
            SCOPED_TRACE((prDc ? std::to_string(*prDc) : std::string("missing")) +
                         (headless ? " headless" : " window"));
            // Removing the data folder keeps logs from one case out of the next.
            fs::remove_all(root_ + "/data");
            LoopbackServer server(Service());
            int32_t level = -99;
            {
                ConsentApp app(LoopbackService(server));
                // The license is accepted in every case, so only prDc and headless vary.
                app.prefs[kLicenseAccepted] = 1;
                if (prDc) app.prefs[kDataCollection] = *prDc;
                app.SetHeadless(headless);
                app.Initialise(nullptr);
                app.OpenUsageSession();
                app.ReportUsageEvent(u"sk_app", {{u"je", u"ok"}});
                level = app.UsageLevel();
            }
            // Comparing the optional with 1 is false for a missing value, so a missing preference
            // counts as no consent.
            const bool consent = prDc == 1 && !headless;
            EXPECT_EQ(fs::exists(System()), consent);
            EXPECT_EQ(server.Requests().size(), consent ? 2u : 0u);
            if (consent) {
                // The first log must hold the sk_app event that was reported directly.
                EXPECT_NE(ReadBytes(First()).find(R"("evn":"sk_app")"), std::string::npos);
            } else {
                // Without consent the level must read 0, whatever the preference held.
                EXPECT_EQ(level, 0);
            }
        }
    }
}

// Runs the full Run sequence, in which the agreement may be asked. It checks that nothing is sent
// or written before consent is given and that data flows afterwards only when consent holds.
TEST_F(ConsentTest, RunSequenceSendsOnlyAfterConsentWasGiven) {
    struct Case {
        const char* what;
        std::optional<int> prLa, prDc;
        bool headless;
        int answer;  // consent chosen in the agreement when it is asked
        bool sends;
    } cases[] = {
        {"first run, consent given", std::nullopt, std::nullopt, false, 1, true},
        {"first run, consent refused", std::nullopt, std::nullopt, false, 0, false},
        {"undecided, now given", 1, -1, false, 1, true},
        {"undecided, now refused", 1, -1, false, 0, false},
        {"refused earlier", 1, 0, false, 0, false},
        {"given earlier", 1, 1, false, 1, true},
        {"given earlier, headless", 1, 1, true, 1, false},
        {"first run headless, consent given", std::nullopt, std::nullopt, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ + "/data");
        LoopbackServer server(Service());
        bool quietWhenAsked = true;
        // The callback records whether, at the moment of asking, the server had seen no request
        // and the system file did not exist yet.
        AcceptingPrompt prompt(
            c.answer, [&] { quietWhenAsked = server.Requests().empty() && !fs::exists(System()); });
        {
            ConsentApp app(LoopbackService(server));
            if (c.prLa) app.prefs[kLicenseAccepted] = *c.prLa;
            if (c.prDc) app.prefs[kDataCollection] = *c.prDc;
            app.SetHeadless(c.headless);
            // The prompt is a local object passed by pointer, so it must outlive the app; the
            // inner scope ensures that.
            app.SetAgreementPrompt(&prompt);
            app.Initialise(nullptr);
            EXPECT_TRUE(app.Run());
            // Run waited for the upload after the window.
            if (c.sends) {
                EXPECT_EQ(app.UsageLevel(), 3);
            }
        }
        EXPECT_TRUE(quietWhenAsked);
        EXPECT_EQ(server.Requests().size(), c.sends ? 2u : 0u);
        // The first log exists only in sending cases, so the file on disk follows consent just as
        // the requests do.
        EXPECT_EQ(fs::exists(First()), c.sends);
        if (c.sends) {
            const std::string log = ReadBytes(First());
            EXPECT_NE(log.find(R"("evn":"sk_app")"), std::string::npos) << log;
            EXPECT_NE(log.find(R"("ss_cl":1)"), std::string::npos) << log;
        }
    }
}

// Withdraws consent in the middle of a session by setting prDc to 0, then discards the logs; both
// log files must be gone once the app is destroyed.
TEST_F(ConsentTest, WithdrawalDropsLaterEventsAndDeletesTheLogs) {
    LoopbackServer server(Service());
    {
        ConsentApp app(LoopbackService(server));
        app.prefs[kLicenseAccepted] = 1;
        app.prefs[kDataCollection] = 1;
        app.Initialise(nullptr);
        app.ReportUsageEvent(u"sk_app", {{u"je", u"ok"}});  // opens the session on demand
        EXPECT_TRUE(app.IsUsageSessionOpen());
        // The second log must exist before withdrawal, so its absence at the end shows that it was
        // deleted rather than never written.
        ASSERT_TRUE(fs::exists(Second()));
        app.SetPreference(kDataCollection, 0);
        // This event comes after withdrawal and must not recreate either log.
        app.ReportUsageEvent(u"sk_abt", {{u"btn", u"pref"}});
        app.DiscardUsageLogs();
        EXPECT_FALSE(app.IsUsageSessionOpen());
    }
    EXPECT_FALSE(fs::exists(First()));
    EXPECT_FALSE(fs::exists(Second()));
}

// A CApplication without overrides has no usage client, so the level is 0 and reporting does
// nothing.
TEST(ConsentWithoutClient, LevelIsZero) {
    struct Bare : CApplication {};
    Bare app;
    EXPECT_EQ(app.UsageLevel(), 0);
    app.ReportUsageEvent(u"sk_app", {{u"je", u"ok"}});  // no client: nothing happens
}
