#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/ximage.h"
#include "filterwindow/color_bed.h"
#include "filterwindow/color_picking.h"
#include "settings/presets.h"
#include "settings/ui_texts.h"
#include "tests/filterwindow/filter_window_fixture.h"
#include "tests/viewer/viewer_fixtures.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"
#include "viewer/viewer_host.h"

namespace {

constexpr int32_t Rgb(int r, int g, int b) {
    return r | g << 8 | b << 16;
}

// The identifier of a four-letter key given as text.
ParamId K(const char* k) {
    return ParamIdOf({k[0], k[1], k[2], k[3], 0});
}

TEST(SkinHue, GreyAndTheWarmEndOfTheCircleAreSkin) {
    struct Case {
        int32_t colour;
        bool skin;
        const char* what;
    };
    const Case cases[] = {
        {Rgb(128, 128, 128), true, "grey"},
        {Rgb(0, 0, 0), true, "black"},
        {Rgb(255, 255, 255), true, "white"},
        {Rgb(255, 0, 0), true, "red, hue byte 0"},
        {Rgb(0, 255, 0), false, "green, hue byte 85"},
        {Rgb(0, 0, 255), false, "blue, hue byte 170"},
        {Rgb(255, 255, 0), true, "hue byte 42"},
        {Rgb(248, 255, 0), false, "hue byte 43"},
        {Rgb(248, 0, 255), false, "hue byte 212"},
        {Rgb(252, 0, 255 - 3), true, "hue byte 213"},
        {Rgb(220, 170, 140), true, "a skin tone"},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSkinHue(c.colour), c.skin) << c.what;
}

// The window's application with the factory presets, a picture and, when set, detected values.
class PickHost : public FakeFilterWindowHost {
  public:
    PickHost() { meta.CreateFactoryPresets(u"Generic", presets, nullptr); }
    const xImage* GetWorkingImage() override { return picture; }
    const CPreset* FindPresetById(int64_t id) override {
        for (const CPreset& p : presets)
            if (p.GetId() == id) return &p;
        return nullptr;
    }
    bool GetDetectedMaskValue(uint64_t key, int32_t* value) override {
        if (!hasFunction) return false;
        auto it = detected.find(key);
        *value = it != detected.end() ? it->second : session.GetValueList()->GetValue(key);
        return true;
    }
    CPreset* Preset(const char* id) {
        for (CPreset& p : presets)
            if (p.GetId() == K(id)) return &p;
        return nullptr;
    }

    std::vector<CPreset> presets;
    const xImage* picture = nullptr;
    bool hasFunction = false;
    std::map<uint64_t, int32_t> detected;
};

const Point kSkinPoint{100, 150};   // (220, 170, 140)
const Point kOtherSkin{100, 40};    // (240, 170, 100)
const Point kGreenPoint{300, 150};  // (60, 160, 70)

class ColorPickTest : public FilterWindowTest {
  protected:
    ColorPickTest() {
        SetViewerHost(&pixels_);
        // Blue-green-red bytes: a skin tone on the left half (a second one above row 80), green
        // on the right.
        picture_ = std::make_unique<xImage>(device_.get(), nullptr, nullptr);
        picture_->contiguous = true;
        picture_->Create(400, 300, 1, 0, nullptr, 0, true, 32, 0, true, 0, 0);
        for (size_t y = 0; y < 300; ++y) {
            uint8_t* row = picture_->buffer->RowPointer(y);
            for (size_t x = 0; x < 400; ++x) {
                const int32_t c = x >= 200 ? Rgb(60, 160, 70)
                                  : y < 80 ? Rgb(240, 170, 100)
                                           : Rgb(220, 170, 140);
                row[x * 3] = static_cast<uint8_t>(c >> 16);
                row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(c);
            }
        }
        host.picture = picture_.get();
    }
    ~ColorPickTest() override { SetViewerHost(nullptr); }

    int Value(const char* id) { return host.session.GetValueList()->GetValue(K(id)); }
    void Set(const char* id, int32_t v) { host.session.GetValueList()->Find(K(id))->SetValue(v); }
    void SetPreference(const char (&id)[5], int32_t v) {
        host.preferences.Find(ParamIdOf(id))->SetValue(v);
    }
    std::vector<int> MaskColour() {
        return {Value("skSh"), Value("skSs"), Value("skSt"), Value("skSr")};
    }
    // The view point over a picture point.
    static Point At(CImageSKView* preview, Point p) { return preview->ImageToView(p, false); }
    static std::u16string Label(TestFilterWindow& w, int i) {
        return w.GetReadoutLabel(i)->GetText();
    }

    std::unique_ptr<parallel_sdk::xcpu_device> device_{parallel_sdk::CreateCpuDevice("")};
    std::unique_ptr<xImage> picture_;
    viewer_test::PixelReadingHost pixels_;
    PickHost host;
};

TEST_F(ColorPickTest, APlainPickWritesTheMaskColourOfTheColour) {
    struct Case {
        int32_t colour;
        int prMl;
        std::vector<int> expected;  // skSh, skSs, skSt, skSr
        const char* what;
    };
    const Case cases[] = {
        // Hue 4095 (byte 15), saturation 34494 (134), luminance 46080 (180).
        {Rgb(220, 170, 140), 40, {110, 59, 80, 40}, "a skin tone"},
        {Rgb(220, 170, 140), 10, {110, 59, 80, 10}, "the latitude is the default latitude"},
        // Byte 240: (240 + 18) x 256 = 66048, less 65535 = 513, a small positive hue value.
        {Rgb(255, 0, 90), 40, {6, 100, 56, 40}, "hue byte 240 wraps"},
        // Byte 220: 60928 is above 32768, hence 0, the low end of the hue range.
        {Rgb(255, 0, 210), 40, {0, 100, 56, 40}, "hue byte 220 becomes 0"},
        // Not a skin colour: nothing changes.
        {Rgb(0, 255, 0), 40, {100, 50, 70, 50}, "green"},
    };
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        for (const Case& c : cases) {
            for (const char* id : {"skSh", "skSs", "skSt", "skSr"})
                Set(id, host.session.GetValueList()->Find(K(id))->defaultValue);
            SetPreference("prMl", c.prMl);
            w.GetColorPicker()->SetMaskColorFromPick(c.colour, 1, nullptr);
            EXPECT_EQ(MaskColour(), c.expected) << c.what;
        }
    });
}

TEST_F(ColorPickTest, AnExpandPickWidensTheCurrentColour) {
    struct Case {
        std::vector<int> before;  // skSh, skSs, skSt, skSr
        int32_t colour;
        std::vector<int> expected;
        const char* what;
    };
    const Case cases[] = {
        // Old bytes 33, 132, 179; new 33, 173, 175: spread 20, latitude 23 stays at the old 40.
        {{110, 59, 80, 40}, Rgb(230, 160, 120), {110, 67, 79, 40}, "never below the old latitude"},
        // New bytes 39, 208, 170: hue spread 6 x 10 = 60; latitude 123 bytes, 54.
        {{110, 59, 80, 40}, Rgb(240, 170, 100), {120, 75, 77, 54}, "a wider colour"},
        // Hue bytes 15 and 250 meet across the top of the circle: 271 and 250, average 260,
        // which wraps to a small hue (13) rather than jumping to the far side.
        {{50, 59, 80, 40}, Rgb(255, 0, 140), {13, 86, 68, 100}, "the hue wraps the short way"},
        {{110, 59, 80, 40}, Rgb(0, 0, 255), {110, 59, 80, 40}, "blue is not skin"},
    };
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        for (const Case& c : cases) {
            Set("skSh", c.before[0]);
            Set("skSs", c.before[1]);
            Set("skSt", c.before[2]);
            Set("skSr", c.before[3]);
            w.GetColorPicker()->SetMaskColorFromPick(c.colour, 2, nullptr);
            EXPECT_EQ(MaskColour(), c.expected) << c.what;
        }
        // Into a list: only the list changes; a list without all four records is left alone.
        CSDKValueDataList list;
        list.AssignFromValueList(*host.session.GetValueList());
        const std::vector<int> live = MaskColour();
        w.GetColorPicker()->SetMaskColorFromPick(Rgb(220, 170, 140), 1, &list);
        EXPECT_EQ(list.Find(K("skSh"))->GetValue(), 110);
        EXPECT_EQ(list.Find(K("skSr"))->GetValue(), 40);
        EXPECT_EQ(MaskColour(), live);
        CSDKValueDataList partial;
        partial.Add(*list.Find(K("skSh")));
        partial.Find(K("skSh"))->SetValue(7);
        w.GetColorPicker()->SetMaskColorFromPick(Rgb(220, 170, 140), 1, &partial);
        EXPECT_EQ(partial.Find(K("skSh"))->GetValue(), 7);
    });
}

TEST_F(ColorPickTest, APressInPickModeIsRecordedUndoneAndSwitchesToExpand) {
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CImageSKView* preview = w.GetPreview();
        ASSERT_NE(preview, nullptr);
        w.GetPickButton()->OnClick({5, 5});
        EXPECT_EQ(w.PickMode(), 1);
        EXPECT_EQ(preview->GetPickMode(), 1);
        CHistory& history = *host.session.GetHistory();
        const size_t states = history.size();

        const Point q = At(preview, kSkinPoint);
        preview->OnLeftButtonDown(&q);
        EXPECT_EQ(MaskColour(), (std::vector<int>{110, 59, 80, 40}));
        // "Auto-switch to Expand Mask Color" is on by default.
        EXPECT_EQ(w.PickMode(), 0);
        EXPECT_EQ(w.ExpandMode(), 1);
        EXPECT_EQ(preview->GetPickMode(), 2);
        ASSERT_EQ(history.size(), states + 1);
        std::vector<uint64_t> changed;
        for (const HistoryChange& c : history[history.size() - 1].changes)
            changed.push_back(c.newValue.key);
        for (const char* id : {"skSh", "skSs", "skSt"})
            EXPECT_NE(std::find(changed.begin(), changed.end(), K(id)), changed.end()) << id;
        preview->OnLeftButtonUp(q);

        w.OnControlAction(nullptr, nullptr, 104);  // undo
        EXPECT_EQ(MaskColour(), (std::vector<int>{100, 50, 70, 50}));
        w.OnControlAction(nullptr, nullptr, 105);  // redo
        EXPECT_EQ(MaskColour(), (std::vector<int>{110, 59, 80, 40}));
    });
}

TEST_F(ColorPickTest, ARightClickDuringADragRestoresThePressAndCancelEndsPicking) {
    SetPreference("prSe", 0);
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CImageSKView* preview = w.GetPreview();
        w.GetPickButton()->OnClick({5, 5});
        const Point q = At(preview, kSkinPoint);
        preview->OnLeftButtonDown(&q);
        EXPECT_EQ(w.PickMode(), 1);  // no switch with the preference off
        const std::vector<int> pressed = MaskColour();
        // The drag follows the cursor from the values of the press.
        preview->OnMouseDrag(At(preview, kOtherSkin));
        EXPECT_EQ(Value("skSh"), 130);  // hue byte 21: (21 + 18) x 256 x 100 / 7680
        preview->OnMouseDrag(At(preview, kGreenPoint));
        EXPECT_EQ(Value("skSh"), 130);
        preview->OnRightButtonDown(At(preview, kGreenPoint));
        EXPECT_EQ(MaskColour(), pressed);
        preview->OnLeftButtonUp(q);

        w.CancelColorPick();
        EXPECT_TRUE(w.IsPickIdle());
        EXPECT_EQ(preview->GetPickMode(), 0);
        // Without a pick mode a press pans and changes nothing.
        Set("skSh", 3);
        preview->OnLeftButtonDown(&q);
        preview->OnLeftButtonUp(q);
        EXPECT_EQ(Value("skSh"), 3);
    });
}

TEST_F(ColorPickTest, HoveringShowsTheReadoutSampleBoxAndMaskPreview) {
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CImageSKView* preview = w.GetPreview();
        CSkinColorSampleBox* box = w.GetSkinSampleBox();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->IsNoSkinColor());
        EXPECT_TRUE(box->HasWindow());  // painted by itself wherever the readout places it
        EXPECT_EQ(box->GetWidth(), 40);
        EXPECT_EQ(box->GetParent()->GetParent(), w.GetReadoutGroup());
        // Picking opens the thumbnail and the readout; the thumbnail shows the picture.
        EXPECT_FALSE(w.GetMaskPreviewGroup()->IsExpanded());
        w.GetPickButton()->OnClick({5, 5});
        EXPECT_TRUE(w.GetMaskPreviewGroup()->IsExpanded());
        EXPECT_TRUE(w.GetReadoutGroup()->IsExpanded());
        ASSERT_NE(w.GetMaskThumbnail()->GetSourceImage(), nullptr);
        EXPECT_EQ(w.GetMaskThumbnail()->GetSourceImage()->width, 146);
        preview->OnMouseMove(At(preview, kSkinPoint));
        EXPECT_EQ(Label(w, 0), u"110 (21.2\u00B0)");
        EXPECT_EQ(Label(w, 1), u" 59");
        EXPECT_EQ(Label(w, 2), u" 80");
        EXPECT_EQ(Label(w, 3), u"220");
        EXPECT_EQ(Label(w, 4), u"170");
        EXPECT_EQ(Label(w, 5), u"140");
        EXPECT_FALSE(box->IsNoSkinColor());
        EXPECT_EQ(box->GetSampleHue(), 15);
        EXPECT_EQ(box->GetSampleSaturation(), 134);
        EXPECT_EQ(box->GetSampleLuminance(), 180);
        // The thumbnail previews the mask of the colour; the settings stay.
        const CSDKValueDataList& hover = w.GetMaskThumbnail()->GetValuesRef();
        ASSERT_NE(hover.Find(K("skSh")), nullptr);
        EXPECT_EQ(hover.Find(K("skSh"))->GetValue(), 110);
        EXPECT_EQ(Value("skSh"), 100);

        preview->OnMouseMove(At(preview, kGreenPoint));
        EXPECT_EQ(Label(w, 0), g_UiTexts(369));
        EXPECT_EQ(Label(w, 1), u"");
        EXPECT_EQ(Label(w, 3), u" 60");
        EXPECT_TRUE(box->IsNoSkinColor());
        EXPECT_TRUE(w.GetMaskThumbnail()->GetValuesRef().empty());

        // Pure red and mid grey, as the readout shows them.
        const int32_t red = Rgb(255, 0, 0);
        w.GetColorPicker()->UpdateColorReadout(&red);
        EXPECT_EQ(Label(w, 0), u" 60 (0.0\u00B0)");
        EXPECT_EQ(Label(w, 1), u"100");
        EXPECT_EQ(Label(w, 2), u" 56");
        EXPECT_EQ(box->GetSampleSaturation(), 255);
        EXPECT_EQ(box->GetSampleLuminance(), 127);
        const int32_t grey = Rgb(128, 128, 128);
        w.GetColorPicker()->UpdateColorReadout(&grey);
        EXPECT_EQ(Label(w, 0), u" 60 (0.0\u00B0)");
        EXPECT_EQ(Label(w, 1), u"  0");

        preview->OnMouseLeave();
        for (int i = 0; i < 6; ++i) EXPECT_EQ(Label(w, i), u"") << i;
        EXPECT_TRUE(box->IsNoSkinColor());
        // Turning picking off closes them again ("Auto Expand Mask Preview" is on).
        w.GetPickButton()->OnClick({5, 5});
        EXPECT_FALSE(w.GetMaskPreviewGroup()->IsExpanded());
        EXPECT_FALSE(w.GetReadoutGroup()->IsExpanded());
    });
}

// The cursor over the picture says what a click does: in pick and expand mode the picker (or
// the blocked picker off skin) whatever Ctrl or Alt do, since a click picks the colour then;
// only Space gives the panning hand. Without a mode Ctrl and Alt show the zoom cursors. Real
// input: the pointer moved there, the key pressed, the pointer moved on with the key held.
TEST_F(ColorPickTest, TheCursorOverThePictureSaysWhatAClickDoes) {
    constexpr int kOpenHand = 129, kZoomIn = 133, kZoomOut = 134, kPicker = 139, kPickerAdd = 140,
                  kBlocked = 141;
    constexpr std::uint32_t kNone = 0, kCtrl = platform::VK_CONTROL, kAlt = platform::VK_MENU,
                            kSpace = platform::VK_SPACE;
    struct Case {
        int mode;  // 0 none, 1 pick, 2 expand
        std::uint32_t key;
        bool skin;
        int cursor;
    };
    const Case cases[] = {
        {1, kNone, true, kPicker},    {1, kCtrl, true, kPicker},     {1, kAlt, true, kPicker},
        {1, kSpace, true, kOpenHand}, {1, kNone, false, kBlocked},   {1, kCtrl, false, kBlocked},
        {1, kAlt, false, kBlocked},   {1, kSpace, false, kOpenHand}, {2, kNone, true, kPickerAdd},
        {2, kCtrl, true, kPickerAdd}, {2, kAlt, true, kPickerAdd},   {2, kCtrl, false, kBlocked},
        {2, kSpace, true, kOpenHand}, {0, kNone, true, kOpenHand},   {0, kCtrl, true, kZoomIn},
        {0, kAlt, false, kZoomOut},   {0, kSpace, true, kOpenHand},
    };
    TestFilterWindow w(host);
    std::vector<std::pair<int, int>> seen;  // after the key, after a move with it held
    headless_->Call([&] {
        CImageSKView* preview = w.GetPreview();
        auto client = [&](Point picture, int dx) {
            const Point q = At(preview, picture);
            const Rect r = preview->GetWindowRect();
            return Ui()->ScreenToClient(w.GetDialogWindow(), {r.left + q.x + dx, r.top + q.y});
        };
        for (const Case& c : cases) {
            const Point at = client(c.skin ? kSkinPoint : kGreenPoint, 0);
            const Point on = client(c.skin ? kSkinPoint : kGreenPoint, 3);
            headless_->Call([&w, c] {
                w.CancelColorPick();
                if (c.mode == 1) w.GetPickButton()->OnClick({5, 5});
                if (c.mode == 2) w.GetExpandButton()->OnClick({5, 5});
            });
            headless_->MoveMouse(0, at.x, at.y);
            if (c.key != kNone) headless_->KeyDown(c.key);
            headless_->Call([&] { seen.push_back({headless_->CursorShape(), 0}); });
            headless_->MoveMouse(0, on.x, on.y);
            headless_->Call([&] { seen.back().second = headless_->CursorShape(); });
            if (c.key != kNone) headless_->KeyUp(c.key);
        }
        headless_->Call([&] { w.CancelAndClose(); });
    });
    w.RunModal(nullptr, u"Silkenshade 4", true);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(seen[i].first, c.cursor)
            << "mode " << c.mode << " key " << c.key << (c.skin ? " on skin" : " off skin");
        EXPECT_EQ(seen[i].second, c.cursor)
            << "moved: mode " << c.mode << " key " << c.key << (c.skin ? " on skin" : " off skin");
    }
}

TEST_F(ColorPickTest, PresetSelectionFollowsTheMatchingFactoryPreset) {
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CFilterColorPicker& picker = *w.GetColorPicker();
        auto apply = [&](const char* id) {
            for (const CSDKValueData& r : *host.Preset(id))
                if (CSDKValue* e = host.session.GetValueList()->Find(r.key))
                    e->SetValue(r.GetValue());
        };
        Set("stUM", 1);  // no enhancement preset matches
        apply("setC");
        Set("stvS", static_cast<int32_t>(K("setA")));
        picker.UpdatePresetSelection();
        EXPECT_EQ(w.SmoothingPreset(), static_cast<int32_t>(K("setC")));
        EXPECT_EQ(w.EnhancementPreset(), 0);
        EXPECT_EQ(Value("stvS"), static_cast<int32_t>(K("setC")));

        // Changed smoothing: no factory preset; the selection becomes the "no preset" marker.
        Set("stvO", 13);
        picker.UpdatePresetSelection();
        EXPECT_EQ(w.SmoothingPreset(), 0);
        EXPECT_EQ(Value("stvS"), static_cast<int32_t>(K("setF")));
        // ... or the enhancement preset that still matches.
        Set("stvS", static_cast<int32_t>(K("setB")));
        apply("setH");
        picker.UpdatePresetSelection();
        EXPECT_EQ(w.EnhancementPreset(), static_cast<int32_t>(K("setH")));
        EXPECT_EQ(Value("stvS"), static_cast<int32_t>(K("setH")));
        // "Default" stays selected when nothing matches.
        Set("stUM", 1);
        Set("stvS", static_cast<int32_t>(K("setA")));
        picker.UpdatePresetSelection();
        EXPECT_EQ(Value("stvS"), static_cast<int32_t>(K("setA")));
        // While refreshing, stvS is left alone (RefreshValues).
        apply("setE");
        w.RefreshValues();
        EXPECT_EQ(w.SmoothingPreset(), static_cast<int32_t>(K("setE")));
    });
}

TEST_F(ColorPickTest, MissingPresetKeysMatchTheCurrentPresetButNeverAFactoryOne) {
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CFilterColorPicker& picker = *w.GetColorPicker();
        CPreset& medium = *host.Preset("setC");
        for (const CSDKValueData& r : medium)
            if (CSDKValue* e = host.session.GetValueList()->Find(r.key)) e->SetValue(r.GetValue());
        EXPECT_TRUE(picker.MatchesFactoryPreset(K("setC")));
        medium.Entries().erase(medium.Entries().begin());  // drop stvB
        Set("stvB", 77);
        EXPECT_FALSE(picker.MatchesFactoryPreset(K("setC")));
        Set("stvS", static_cast<int32_t>(K("setC")));
        EXPECT_TRUE(picker.MatchesCurrentPreset());
        for (const char* id : {"setA", "setD", "setF"})
            EXPECT_FALSE(picker.MatchesFactoryPreset(K(id)));

        // A user preset with mask values: compared only while the mask is on, and enhancement
        // values only while enhancement is on.
        Set("skMk", 1);
        Set("skEe", 1);
        CPreset user(nullptr, u"Mine", u"", u"");
        user.SetId(4242);
        for (const char* id : {"skMk", "skSh", "skEe", "stUM"}) {
            CSDKValueData r;
            r.key = K(id);
            r.SetValue(host.session.GetValueList()->GetValue(r.key));
            user.Add(r);
        }
        host.presets.push_back(user);
        Set("stvS", 4242);
        EXPECT_TRUE(picker.MatchesCurrentPreset());
        Set("skSh", Value("skSh") + 1);
        EXPECT_FALSE(picker.MatchesCurrentPreset());
        host.presets.back().Find(K("skMk"))->SetValue(0);
        Set("skMk", 0);
        EXPECT_TRUE(picker.MatchesCurrentPreset());
        Set("stUM", Value("stUM") + 1);
        EXPECT_FALSE(picker.MatchesCurrentPreset());
        host.presets.back().Find(K("skEe"))->SetValue(0);
        Set("skEe", 0);
        EXPECT_TRUE(picker.MatchesCurrentPreset());
        Set("stvS", 999);  // no such preset
        EXPECT_FALSE(picker.MatchesCurrentPreset());
    });
}

TEST_F(ColorPickTest, CustomMaskValuesAreStoredWhenTheyDifferFromTheDetectedMask) {
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        CFilterColorPicker& picker = *w.GetColorPicker();
        CSDKValueDataList& stored = *host.session.GetValueDataList();
        CSDKValueData record;
        record.key = K("skSh");
        record.SetValue(1);
        stored.Add(record);
        // No function object: true, nothing written.
        EXPECT_TRUE(picker.StoreCustomMaskValues());
        EXPECT_EQ(stored.Find(K("skSh"))->GetValue(), 1);
        host.hasFunction = true;  // detected = current
        EXPECT_FALSE(picker.StoreCustomMaskValues());
        EXPECT_EQ(stored.Find(K("skSh"))->GetValue(), 1);
        host.detected[K("skSo")] = Value("skSo") + 5;
        EXPECT_TRUE(picker.StoreCustomMaskValues());
        // Only records that exist are updated.
        EXPECT_EQ(stored.Find(K("skSh"))->GetValue(), Value("skSh"));
        EXPECT_EQ(stored.size(), 1u);
    });
}

// Once the mask colours differ from the detected ones (a custom mask), the session keeps them
// as the photograph's values: Alt+RESET keeps the custom mask, while the history's first entry
// brings back the detected colours the window opened with. An Output Option goes back with
// Alt+RESET and stays with the history's first entry.
TEST_F(ColorPickTest, AltResetKeepsACustomMaskThatTheHistorysFirstEntryTakesBack) {
    host.session.GetValueDataList()->AssignFromValueList(*host.session.GetValueList());
    host.hasFunction = true;
    TestFilterWindow w(host);
    RunWindow(w, [&] {
        const int opened = Value("skSs");
        const int quality = Value("pdNo");
        for (const char* id : {"skSh", "skSs", "skSt", "skSr"}) host.detected[K(id)] = Value(id);
        Set("skSs", opened + 5);
        Set("pdNo", quality - 10);
        w.OnValuesChanged(nullptr, 1, true);  // as a slider announces its change
        w.OnAltKeyDown();
        EXPECT_FALSE(w.OnCancel(false));
        w.OnAltKeyUp();
        EXPECT_EQ(Value("skSs"), opened + 5);
        EXPECT_EQ(Value("pdNo"), quality);
        Set("skSs", opened + 6);
        Set("pdNo", quality - 10);
        w.OnValuesChanged(nullptr, 1, true);
        w.SelectHistoryState(-1);
        EXPECT_EQ(Value("skSs"), opened);
        EXPECT_EQ(Value("pdNo"), quality - 10);
    });
}

}  // namespace
