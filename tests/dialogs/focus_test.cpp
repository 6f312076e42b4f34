// Tab in the About dialog and the Preset Manager, read back from the dialog's window image: each
// Tab moves the focus to the next stop, and only that stop looks different from the dialog as
// it opened, with a mark that stands out, in both themes and at 96 and 144 dpi.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/about_dialog.h"
#include "dialogs/preset_manager_dialog.h"
#include "tests/dialogs/window_fixture.h"
#include "toolkit/toolkit_sources.h"

namespace {

using namespace sk;

// The pixels of a dialog's window image.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

Image ImageOf(platform::WindowSystem& ws, HWND window) {
    ws.PaintAll();
    Image image;
    cairo_surface_t* s = ws.Surface(window);
    if (s == nullptr) return image;
    cairo_surface_flush(s);
    image.width = cairo_image_surface_get_width(s);
    image.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < image.width; ++x) image.pixels.push_back(row[x] & 0xFFFFFFu);
    }
    return image;
}

// Where two images of the same window differ: the bounding box of the changed pixels (empty
// when none changed).
Rect Changed(const Image& a, const Image& b) {
    Rect box{0, 0, 0, 0};
    bool any = false;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
            if (a.pixels[i] == b.pixels[i]) continue;
            if (!any) box = {x, y, x + 1, y + 1};
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                   std::max(box.bottom, y + 1)};
            any = true;
        }
    }
    return box;
}

// How many pixels changed by at least half the range in some channel.
int Contrasting(const Image& a, const Image& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        int most = 0;
        for (int shift = 0; shift < 24; shift += 8)
            most = std::max(most, std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) -
                                           static_cast<int>((b.pixels[i] >> shift) & 0xFF)));
        n += most >= 128;
    }
    return n;
}

class FocusTest : public DialogWindowTest {
  protected:
    void TearDown() override {
        SetThemePreferenceSource({});
        g_DpiScaleX = g_DpiScaleY = 1.0f;
        DialogWindowTest::TearDown();
    }
    static void UseTheme(int theme) {
        SetThemePreferenceSource([theme] {
            ThemePreferences t;
            t.theme = theme;
            return t;
        });
    }

    // Presses Tab `tabs` times in the running dialog. After each, the focused control is the
    // one expected next and the window differs from its opening image only within that
    // control's rectangle, and there, a quarter of its perimeter's worth of pixels by half the
    // range or more; and it differs from the image before the Tab.
    void TabThrough(CGenericDialog& d, int tabs, const std::vector<std::u16string>& expected) {
        auto opening = std::make_shared<Image>();
        auto last = std::make_shared<Image>();
        Step([this, &d, opening, last] { *opening = *last = ImageOf(*ws_, d.GetDialogWindow()); });
        for (int tab = 1; tab <= tabs; ++tab) {
            headless_->Key(platform::VK_TAB);
            Step([this, &d, opening, last, tab, expected] {
                SCOPED_TRACE(testing::Message() << "Tab " << tab);
                CGenericControl* focused = d.GetFocusedControl();
                ASSERT_NE(focused, nullptr);
                const std::u16string name = expected[(tab - 1) % expected.size()];
                EXPECT_EQ(focused->GetText(), name);
                const Image now = ImageOf(*ws_, d.GetDialogWindow());
                const Rect changed = Changed(*opening, now);
                const Rect w = focused->GetWindowRect();
                const Point at = ws_->ScreenToClient(d.GetDialogWindow(), {w.left, w.top});
                const Rect own{at.x, at.y, at.x + w.Width(), at.y + w.Height()};
                EXPECT_FALSE(changed.Empty()) << "the focused stop looks as before";
                EXPECT_TRUE(changed.left >= own.left && changed.top >= own.top &&
                            changed.right <= own.right && changed.bottom <= own.bottom)
                    << "changed " << changed.left << "," << changed.top << "-" << changed.right
                    << "," << changed.bottom << " beyond the focused stop's " << own.left << ","
                    << own.top << "-" << own.right << "," << own.bottom;
                EXPECT_FALSE(Changed(*last, now).Empty()) << "the Tab changed no pixel";
                const int perimeter = 2 * (own.Width() + own.Height());
                EXPECT_GE(Contrasting(*opening, now), perimeter / 4)
                    << "the focus mark hardly stands out";
                *last = now;
            });
        }
        Step([&d] { d.CancelAndClose(); });
    }
};

TEST_F(FocusTest, EveryStopOfAboutAndThePresetManagerShowsTheFocusAlone) {
    AddPreset(u"Soft Skin", u"Weddings");
    AddPreset(u"Evening", u"Weddings");
    for (int theme : {0, 1}) {
        for (int dpi : {96, 144}) {
            SCOPED_TRACE(testing::Message() << "theme " << theme << " at " << dpi << " dpi");
            UseTheme(theme);
            headless_->SetScreenDpi(dpi);
            {
                CAboutDialog d(*host_);
                TabThrough(d, 6,
                           {u"Check for Updates", u"License Agreement", u"Preferences", u"OK"});
                d.Run(nullptr);
            }
            {
                host_->LoadPresets(false);
                CPresetManagerDialog d(*host_);
                // A preset selected: Rename, Notes and Delete are on; Export stays off.
                Step([&d] {
                    TreeItem* group = d.GetTree()->GetRoot()->ChildAt(0);
                    d.GetTree()->SetSelectedItem(group->ChildAt(0), true, false);
                });
                TabThrough(d, 8,
                           {u"Browse", u"Reset", u"Presets", u"Rename", u"Notes", u"Delete",
                            u"Import", u"OK", u"Cancel"});
                d.Run(nullptr);
            }
        }
    }
}

}  // namespace
