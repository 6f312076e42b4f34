/*
 * Runs CApplication's start-up sequence against fakes that all append to one shared Log, so the
 * order of calls across the application, agreement prompt, usage client and application function
 * can be compared with a table. Preferences live in a map, and only the copy taken at each
 * SavePreferences call is checked. Each case configures the application, then calls Initialise,
 * then Run, and destroys the application before the log is read.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace sk::prefs;

namespace {

// A single instance is shared by every fake in a case, so the order of its entries is the order of
// calls across all of them.
struct Log {
    std::vector<std::string> calls;
    void operator()(std::string s) { calls.push_back(std::move(s)); }
};

// Records the consent value the application passes in and returns a fixed answer, whatever it was
// asked.
class FakePrompt : public sk::AgreementPrompt {
  public:
    FakePrompt(bool accept, int consent, Log& log)
        : accept_(accept), consent_(consent), log_(log) {}
    sk::AgreementAnswer Ask(int consent) override {
        log_("agreement(" + std::to_string(consent) + ")");
        return {accept_, consent_};
    }

  private:
    bool accept_;
    int consent_;
    Log& log_;
};

class FakeUsage : public CUsageSessionClient {
  public:
    explicit FakeUsage(Log& log) : log_(log) {}
    void BeginSession() override { log_("usage begin"); }
    void EndSession(int n) override { log_("usage end " + std::to_string(n)); }

  private:
    Log& log_;
};

class FakeFunction : public CApplicationFunction {
  public:
    FakeFunction(CApplication* app, Log& log) : CApplicationFunction(app), log_(log) {}
    bool BeginSession() override {
        log_("begin session");
        return true;
    }

  private:
    Log& log_;
};

class FakeApp : public CApplication {
  public:
    explicit FakeApp(Log& log) : log_(log) {}
    ~FakeApp() override { CloseUsageSession(1); }  // while the log still exists

    void LoadPreferences() override { log_("load prefs"); }
    bool SavePreferences() override {
        log_("save prefs");
        // The table's saved values come from this snapshot. A run that never saves reports nothing
        // stored, even when preferences were preset.
        saved = prefs;
        return true;
    }
    void MigratePresets() override { log_("migrate"); }
    void LoadPresets(bool f) override { log_(f ? "load presets+factory" : "load presets"); }
    void LoadLastUsed() override { log_("load last used"); }
    bool SaveLastUsed() override {
        log_("save last used");
        return true;
    }
    std::optional<int> GetPreference(uint32_t id) const override {
        auto it = prefs.find(id);
        return it == prefs.end() ? std::nullopt : std::optional<int>(it->second);
    }
    void SetPreference(uint32_t id, int v) override { prefs[id] = v; }
    bool ShowMainDialog() override {
        log_("window");
        return windowOk;
    }
    bool RunBatch() override {
        log_("batch");
        // Logs the call and then runs the base implementation, so the real batch path still
        // executes.
        return CApplication::RunBatch();
    }

    std::map<uint32_t, int> prefs, saved;
    bool windowOk = true;

  private:
    Log& log_;
};

// Every run begins with these four loading steps, with factory presets requested, even when the
// agreement is later declined.
const std::vector<std::string> kLoad = {"load prefs", "migrate", "load presets+factory",
                                        "load last used"};

std::vector<std::string> Seq(std::vector<std::string> tail) {
    std::vector<std::string> all = kLoad;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

}  // namespace

// For example, a fresh profile is asked with consent 0, and a stored 0/1 pair is asked with the
// stored 1. A refused consent on a fresh profile leaves kDataCollection unsaved, while a stored -1
// is overwritten with 0. A cancelled window saves preferences but skips the batch and the
// last-used save, and returns false.
TEST(RunSequence, Table) {
    const std::optional<int> none;
    struct Case {
        const char* what;
        std::optional<int> prLa, prDc;
        bool headless, cancelled, windowOk, accept;
        int consentChosen;
        bool result;
        std::vector<std::string> calls;
        std::optional<int> savedLa, savedDc;  // after the run, in the saved preferences
    } cases[] = {
        {"fresh profile, headless, accepted without consent", none, none, true, false, true, true,
         0, true, Seq({"agreement(0)", "save prefs", "batch", "save last used"}), 1, none},
        {"fresh profile, headless, declined", none, none, true, false, true, false, 0, false,
         Seq({"agreement(0)"}), none, none},
        {"fresh profile, window, accepted with consent", none, none, false, false, true, true, 1,
         true,
         Seq({"agreement(0)", "save prefs", "usage begin", "begin session", "window", "save prefs",
              "batch", "save last used", "usage end 1"}),
         1, 1},
        {"accepted, consent undecided: asked again, box unchecked", 1, -1, true, false, true, true,
         0, true, Seq({"agreement(-1)", "save prefs", "batch", "save last used"}), 1, 0},
        {"accepted, consent refused: not asked, no usage", 1, 0, false, false, true, true, 0, true,
         Seq({"begin session", "window", "save prefs", "batch", "save last used"}), 1, 0},
        {"accepted, consent given, headless: no usage session", 1, 1, true, false, true, true, 1,
         true, Seq({"batch", "save last used"}), none, none},
        {"window cancelled: preferences saved, last used not", 1, 1, false, false, false, true, 1,
         false, Seq({"usage begin", "begin session", "window", "save prefs", "usage end 1"}), 1, 1},
        {"cancelled before the run: no window, no last used", 1, 0, false, true, true, true, 0,
         true, Seq({"batch"}), none, none},
        {"agreement withdrawn consent: stored 0", 0, 1, true, false, true, true, 0, true,
         Seq({"agreement(1)", "save prefs", "batch", "save last used"}), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is declared outside the block so that it outlives the application and still
        // holds whatever the destructor records.
        Log log;
        FakePrompt prompt(c.accept, c.consentChosen, log);
        bool result = false;
        std::map<uint32_t, int> saved;
        {
            FakeApp app(log);
            if (c.prLa) app.prefs[kLicenseAccepted] = *c.prLa;
            if (c.prDc) app.prefs[kDataCollection] = *c.prDc;
            app.SetHeadless(c.headless);
            app.SetCancelled(c.cancelled);
            app.windowOk = c.windowOk;
            // The prompt is a local object the application only points to, while the usage client
            // and function are handed over as unique_ptr. All must be set before Initialise and
            // Run.
            app.SetAgreementPrompt(&prompt);
            app.SetUsageClient(std::make_unique<FakeUsage>(log));
            app.Initialise(std::make_unique<FakeFunction>(&app, log));
            result = app.Run();
            saved = app.saved;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.calls, c.calls);
        // Mirrors GetPreference on the saved copy, so a value never saved stays distinct from a
        // saved one.
        auto get = [&](uint32_t id) {
            auto it = saved.find(id);
            return it == saved.end() ? std::nullopt : std::optional<int>(it->second);
        };
        EXPECT_EQ(get(kLicenseAccepted), c.savedLa);
        EXPECT_EQ(get(kDataCollection), c.savedDc);
    }
}

// With no prompt set, the agreement cannot be asked, so Run declines after only the loading steps
// and records the refusal.
TEST(RunSequence, WithoutAnyWayToAskTheAgreementIsDeclined) {
    Log log;
    FakeApp app(log);
    app.SetHeadless(true);
    EXPECT_FALSE(app.Run());
    EXPECT_TRUE(app.AgreementDeclined());
    EXPECT_EQ(log.calls, kLoad);
}
