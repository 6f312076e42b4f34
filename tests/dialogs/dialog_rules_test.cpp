/*
 * Checks the dialog logic that runs without windows: license consent, the preferences session, the
 * progress state and its texts, bracketing choices and step codes, and the About actions. The
 * DialogTest cases run against the fixture's host and read and write preferences through Pref and
 * SetPref. They read the written file back through Stored, so each check sees what reached disk
 * rather than what sits in memory. The plain TEST cases call free functions or self-contained
 * state objects.
 */
#include "dialogs/about_actions.h"
#include "dialogs/bracketing.h"
#include "dialogs/consent.h"
#include "dialogs/preference_rules.h"
#include "dialogs/progress_state.h"

#include "tests/dialogs/dialog_fixture.h"

namespace {

constexpr uint64_t kPrDc = ParamIdOf("prDc");

class DialogRulesTest : public DialogTest {
  protected:
    // The array takes a four-letter id plus its terminator, as ParamIdOf expects.
    int Pref(const char (&id)[5]) { return host_->preferences.GetValue(ParamIdOf(id)); }
    void SetPref(const char (&id)[5], int v) {
        sk::StorePreference(host_->preferences, ParamIdOf(id), v);
    }
    // The preferences are registered on a new store before loading, so the file's values land in a
    // store shaped like the host's.
    CPreferences Stored() {
        CPreferences stored;
        CSKApplicationMeta().RegisterPreferences(stored);
        CPreferencesFile().Load(stored);
        return stored;
    }
};

// ---- agreement and consent ----

TEST(LicenseConsentTest, BoxAndCaptionFollowTheStoredConsent) {
    struct Case {
        std::optional<int> stored;
        bool checked;
        bool acceptAfterOneClick;
        int answerAfterOneClick;
    };
    // Not asked yet and missing start unticked; one click ticks the box.
    for (const Case& c : {Case{-1, false, true, 1}, Case{std::nullopt, false, true, 1},
                          Case{0, false, true, 1}, Case{1, true, true, 0}}) {
        sk::LicenseConsent consent(c.stored);
        EXPECT_EQ(consent.Checked(), c.checked);
        EXPECT_EQ(consent.Answer(), c.checked ? 1 : 0);
        consent.Toggle();
        EXPECT_EQ(consent.ReadsAccept(), c.acceptAfterOneClick);
        EXPECT_EQ(consent.Answer(), c.answerAfterOneClick);
    }
    // First run: ticking and clearing again still differs from -1, so the caption stays.
    sk::LicenseConsent first(-1);
    first.Toggle();
    first.Toggle();
    EXPECT_TRUE(first.ReadsAccept());
    EXPECT_EQ(first.Answer(), 0);
    // Consent given before: clearing and ticking again reads "OK".
    sk::LicenseConsent given(1);
    given.Toggle();
    given.Toggle();
    EXPECT_FALSE(given.ReadsAccept());
}

TEST_F(DialogRulesTest, ViewOnlyOkStoresAChangedConsentAndWithdrawalDiscardsTheLogs) {
    SetPref("prDc", 1);
    // An untouched consent stores nothing: Store returns false and no save happens.
    sk::LicenseConsent unchanged(1);
    EXPECT_FALSE(unchanged.Store(*host_));
    EXPECT_EQ(host_->preferenceSaves, 0);

    sk::LicenseConsent withdrawn(1);
    withdrawn.Toggle();
    // Withdrawing writes 0 both to memory and to the file and discards the usage logs once.
    EXPECT_TRUE(withdrawn.Store(*host_));
    EXPECT_EQ(Pref("prDc"), 0);
    EXPECT_EQ(Stored().GetValue(kPrDc), 0);
    EXPECT_EQ(host_->discards, 1);

    sk::LicenseConsent given(0);
    given.Toggle();
    // Giving consent stores 1 but discards nothing, so discards stays at 1.
    EXPECT_TRUE(given.Store(*host_));
    EXPECT_EQ(Stored().GetValue(kPrDc), 1);
    EXPECT_EQ(host_->discards, 1);
}

// ---- preferences ----

TEST(PreferenceTextsTest, GreyNamesAndJpegLevels) {
    // The pairs sit on band edges. 5 and 6 split Black from Very Dark Gray, and 20/21, 40/41,
    // 80/81 and 95/96 split the later bands.
    const std::pair<int, const char16_t*> greys[] = {{0, u"Black"},
                                                     {5, u"Black"},
                                                     {6, u"Very Dark Gray"},
                                                     {20, u"Very Dark Gray"},
                                                     {21, u"Dark Gray"},
                                                     {40, u"Dark Gray"},
                                                     {41, u"Medium Gray"},
                                                     {60, u"Medium Gray"},
                                                     {80, u"Light Gray"},
                                                     {81, u"Very Light Gray"},
                                                     {95, u"Very Light Gray"},
                                                     {96, u"White"}};
    for (auto [level, name] : greys) EXPECT_EQ(sk::GreyName(level), name) << level;
    const std::pair<int, const char16_t*> levels[] = {{6, u"Medium"},     {8, u"Medium"},
                                                      {9, u"High"},       {10, u"High"},
                                                      {11, u"Very High"}, {12, u"Maximum"}};
    // With the range 6 to 12, values 6 to 8 read Medium, 9 and 10 High, 11 Very High and 12
    // Maximum.
    for (auto [value, text] : levels) EXPECT_EQ(sk::JpegQualityText(value, 6, 12), text) << value;
}

TEST_F(DialogRulesTest, CancelRestoresTheSnapshotAndOkWritesTheFile) {
    {
        // The session snapshots the preferences when it is constructed.
        sk::PreferencesSession session(*host_);
        EXPECT_TRUE(session.BrightnessEnabled());
        SetPref("prTm", 1);
        // Brightness is enabled only while prTm is 0.
        EXPECT_FALSE(session.BrightnessEnabled());
        SetPref("prJp", 8);
        // Restore puts back prTm 0 and prJp 11 from the snapshot and repaints the main window
        // once, without writing the file.
        session.Restore();
        EXPECT_EQ(Pref("prTm"), 0);
        EXPECT_EQ(Pref("prJp"), 11);
        EXPECT_EQ(host_->repaints, 1);
        EXPECT_EQ(host_->preferenceSaves, 0);
    }
    sk::PreferencesSession session(*host_);
    SetPref("prJp", 8);
    SetPref("prTC", 2);
    // Accept writes the file and rebuilds the skin mask once.
    EXPECT_TRUE(session.Accept());
    EXPECT_EQ(host_->rebuilds, 1);
    CPreferences stored = Stored();
    EXPECT_EQ(stored.GetValue(ParamIdOf("prJp")), 8);
    // The prTC value 2 reads back from the file as TiffCompression 8.
    EXPECT_EQ(stored.TiffCompression(), 8);
}

TEST_F(DialogRulesTest, ResetReturnsTheFixedSetToItsDefaults) {
    SetPref("prTb", 70);
    SetPref("prTm", 1);
    SetPref("prMe", 0);
    SetPref("prTs", 300);
    SetPref("prDc", 1);
    sk::PreferencesSession session(*host_);
    // ResetDefaults returns prTb to 20, prTm to 0, prMe to 1 and prTs to 480, and it leaves prDc
    // as set.
    session.ResetDefaults();
    EXPECT_EQ(Pref("prTb"), 20);
    EXPECT_EQ(Pref("prTm"), 0);
    EXPECT_EQ(Pref("prMe"), 1);
    EXPECT_EQ(Pref("prTs"), 480);
    EXPECT_EQ(Pref("prDc"), 1);  // not in the set
}

// ---- batch progress ----

TEST(ProgressTextsTest, TimeTexts) {
    // 3725 seconds is 3600 + 120 + 5, so 1 hour, 2 minutes and 5 seconds. The 60 case shows that
    // seconds stay once minutes appear, even at 0.
    EXPECT_EQ(sk::ProgressTimeText(3725), u"1hr.2min.5sec.");
    EXPECT_EQ(sk::ProgressTimeText(42), u"42sec.");
    EXPECT_EQ(sk::ProgressTimeText(60), u"1min.0sec.");
    EXPECT_EQ(sk::ProgressTimeText(0), u"0sec.");
}

TEST(ProgressTextsTest, TicksOnTheMonotonicClock) {
    sk::BatchProgressState state;
    // Times are in milliseconds on a monotonic clock, counted from the value passed to Start.
    const uint64_t start = 5'000'400;  // any monotonic origin
    state.Start(3, start);
    sk::ProgressView view = state.Tick(start + 500);
    // Texts change only when the elapsed time reaches a new whole second, and 500 ms is still
    // second 0.
    EXPECT_FALSE(view.textsChanged);  // same second
    view = state.Tick(start + 1000);
    EXPECT_TRUE(view.textsChanged);
    EXPECT_EQ(view.elapsed, u"Elapsed time: 1sec.");
    EXPECT_TRUE(view.remaining.empty());  // no estimate at 0 %

    state.ImageStarted(1, 3, u"b.jpg");
    state.SetImageProgress(50);
    // At 10 s, image 2 of 3 at 50% puts the bar at 49, and the estimate comes to 10 seconds.
    view = state.Tick(start + 10'000);
    EXPECT_EQ(view.percent, 49);
    EXPECT_EQ(view.status, u"Processing 2 of 3 b.jpg...");
    EXPECT_EQ(view.remaining, u"Estimated time left: 10sec.");  // 51 x 10 / 49
    // The bar never moves back; the texts change once a second.
    state.SetImageProgress(10);
    view = state.Tick(start + 10'500);
    EXPECT_EQ(view.percent, 49);
    EXPECT_FALSE(view.textsChanged);
    // 3,725,000 ms after the start is 3725 s, the case traced in TimeTexts.
    view = state.Tick(start + 3'725'000);
    EXPECT_EQ(view.elapsed, u"Elapsed time: 1hr.2min.5sec.");

    EXPECT_FALSE(state.IsCancelled());
    // Cancel marks the state cancelled but not finished. Only Finish sets finished.
    state.Cancel();
    EXPECT_TRUE(state.IsCancelled());
    EXPECT_FALSE(state.Tick(start + 3'726'000).finished);
    state.Finish();
    EXPECT_TRUE(state.Tick(start + 3'726'000).finished);
}

TEST(ProgressTextsTest, OneImageFollowsItsOwnPercent) {
    sk::BatchProgressState state;
    state.Start(1, 0);
    state.ImageStarted(0, 1, u"a.jpg");
    // With one image, the bar equals the image's own percent: 37, then 100.
    state.SetImageProgress(37);
    EXPECT_EQ(state.Tick(0).percent, 37);
    state.SetImageProgress(100);
    EXPECT_EQ(state.Tick(0).percent, 100);
}

// ---- bracketing ----

TEST_F(DialogRulesTest, BracketingChoicesFromAndToThePreferences) {
    // prBr 4 reads back as 3 previews, and prBc 0 as replace 0.
    SetPref("prBr", 4);
    SetPref("prBc", 0);
    sk::BracketingChoices choices = sk::BracketingChoices::FromPreferences(host_->preferences);
    EXPECT_EQ(choices.previews, 3);
    EXPECT_EQ(choices.replace, 0);
    // A stored parameter that is not offered becomes the first one.
    choices.parameter = 12345;
    const std::vector<sk::BracketingItem> items = choices.ParameterItems(host_->values);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(choices.parameter, items.front().value);
    // Separators carry no parameter, and every other item's entry has none of the mask's bits set.
    for (const sk::BracketingItem& item : items) {
        if (item.separator) continue;
        const CSDKValue* entry = host_->values.Find(static_cast<uint64_t>(item.value));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->flags & 0x810000u, 0u);
    }
    EXPECT_EQ(host_->values.Find(ParamIdOf("skPs"))->flags, 0x800000u);  // left out
    choices.previews = 7;
    choices.step = 15;
    choices.replace = 1;
    // Store writes the parameter and the three other fields to the file.
    EXPECT_TRUE(choices.Store(*host_));
    CPreferences stored = Stored();
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBp")), static_cast<int32_t>(items.front().value));
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBr")), 7);
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBs")), 15);
    EXPECT_EQ(stored.GetValue(ParamIdOf("prBc")), 1);
}

TEST(BracketingTest, StepItemsAndCodes) {
    // Number kinds offer five steps, signed-percent kinds end at 30%, and lists offer none.
    EXPECT_EQ(sk::StepItems(kKindNumber).size(), 5u);
    EXPECT_EQ(sk::StepItems(kKindSignedPercent).back().text, u"30%");
    EXPECT_TRUE(sk::StepItems(kKindList).empty());
    struct Case {
        int code, previews, step;
    };
    // Each code maps to a count of previews and a step, e.g. 40041 to 3 previews of step 5.
    for (const Case& c :
         {Case{40041, 3, 5}, Case{40046, 3, 30}, Case{40047, 5, 5}, Case{40053, 7, 15},
          Case{40061, 3, 2}, Case{40069, 5, 8}, Case{40072, 7, 6}}) {
        const auto request = sk::StepBracketingOfCode(c.code);
        ASSERT_TRUE(request) << c.code;
        EXPECT_EQ(request->previews, c.previews) << c.code;
        EXPECT_EQ(request->step, c.step) << c.code;
    }
    // Codes outside the mapped ones give no request.
    EXPECT_FALSE(sk::StepBracketingOfCode(40054));
    EXPECT_FALSE(sk::StepBracketingOfCode(40011));
}

// ---- about ----

TEST_F(DialogRulesTest, UpdatesAddressAndAboutButtons) {
    EXPECT_EQ(sk::AboutVersionText(), u"v4.5 (build 4501-03)");
    EXPECT_EQ(sk::UpdatesAddress("updates.example"),
              "https://updates.example/updates/index?v=4501&e=SKLR&p=W");
    EXPECT_TRUE(sk::UpdatesHost().empty());  // none in the source tree
    // An address is built only from a bare host name, so an empty name, a space, a slash, a
    // semicolon or a newline yields none.
    for (const char* bad : {"", "a b", "evil/x", "a;b", "x\n"})
        EXPECT_TRUE(sk::UpdatesAddress(bad).empty());

    std::vector<std::string> opened;
    auto open = [&](const std::string& address) {
        opened.push_back(address);
        return true;
    };
    // Without an address (none built in, or not a host name) the click is answered in words.
    for (const char* host : {"", "evil/x"}) {
        messages_.clear();
        EXPECT_FALSE(sk::CheckForUpdates(*host_, host, open));
        EXPECT_EQ(messages_,
                  std::vector<std::u16string>{u"This build has no address to check for updates."});
    }
    EXPECT_TRUE(opened.empty());
    messages_.clear();
    host_->usageLevel = 3;
    // A usable host opens one address and shows no message, and at usage level 3 the button is
    // reported as an event.
    EXPECT_TRUE(sk::CheckForUpdates(*host_, "updates.example", open));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(host_->events, std::vector<std::u16string>{u"sk_abt:btn=upd"});
    host_->usageLevel = 1;
    // At usage level 1, the button report records no event.
    sk::ReportAboutButton(*host_, u"pref");
    EXPECT_EQ(host_->events.size(), 1u);

    SetPref("prDc", 1);
    // Closing About with OK discards the logs only when prDc is 0.
    sk::AboutClosedWithOK(*host_);
    EXPECT_EQ(host_->discards, 0);
    SetPref("prDc", 0);
    sk::AboutClosedWithOK(*host_);
    EXPECT_EQ(host_->discards, 1);
}

}  // namespace
