// The built program with its filter window on a real display, driven as a person uses it
// through XTest: a slider dragged, undo and redo, the second photograph picked in the image
// strip, a second launch handing a third photograph over to the open window, OK; then the
// saved files are checked (retouched, metadata kept). Cancel leaves a photograph untouched.
// Seven files handed over to one open photograph page the strip; a launch with -h that hands
// over says so.
// A screenshot of every step goes to the working directory (build/tests/app).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/app/held_process.h"
#include "tests/app/large_photo.h"
#include "tests/app/picture_measures.h"
#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"
#include "tests/app/x11_program_fixture.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/maker_note_tiff.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sk::test::Decode;
using sk::test::Picture;

namespace {

// Places in the window's client area (unscaled pixels at 96 dpi, the window at its smallest
// size of 1150 x 752, where the SMOOTHING and Portrait Fill Light panels are open).
using sk::test::Place;
constexpr Place kFineKnob{162, 119};  // the "Fine" slider's knob at 0
constexpr Place kRest{150, 720};      // an empty place below the panels, where no control is hot
constexpr Place kUndo{333, 23};       // undo/redo control: step back
constexpr Place kRedo{362, 23};       // and step forward
constexpr Place kOK{849, 23};
constexpr Place kCancel{939, 23};
constexpr int kStripX = 1091;  // the image strip's thumbnails
constexpr int kStripFirstY = 97, kStripStep = 102;
constexpr Place kFineRowFrom{95, 108}, kFineRowTo{228, 130};  // the "Fine" track, not its value box
constexpr Place kMediumKnob{162, 147};                        // the "Medium" slider's knob at 0
constexpr Place kMediumCaptionFrom{15, 136}, kMediumCaptionTo{90, 158};
constexpr Place kPresetArrow{209, 23};   // the preset drop-down's arrow
constexpr Place kStrongEntry{170, 211};  // "Smoothing: Strong" in the open preset list
constexpr Place kStrongFrom{241, 64}, kStrongTo{297, 88};  // the STRONG button
constexpr Place kMediumFrom{187, 64}, kMediumTo{233, 88};  // the MEDIUM button
constexpr Place kMaskingArrow{22, 498};                    // the collapsed Masking panel's arrow
// Opening Masking closes SMOOTHING and Portrait Fill Light, so that the panel fits: it moves up.
constexpr Place kAutoMaskFrom{157, 164}, kAutoMaskTo{248, 188};  // the "AutoMask On" box
constexpr Place kAutoMask{202, 176};
constexpr Place kPickButton{193, 313};  // "Pick Mask Color" in the opened Masking panel
constexpr Place kCheek{905, 250};       // the right-hand woman's cheek at best fit
constexpr Place kZoomOut{539, 727};     // the zoom-out button below the preview
constexpr Place kZoomTextFrom{730, 719}, kZoomTextTo{788, 737};  // the zoom in percent beside it

class X11Program : public sk::test::ProgramOnDisplayTest {
  protected:
    X11Program() : ProgramOnDisplayTest("sk_x11_program") {}

    std::string Copy(const std::string& name, const std::string& as) {
        const std::string to = dir_ + "/" + as;
        std::string error;
        sk::test::CopyPhotoTo(name, to, &error);
        EXPECT_EQ(error, "");
        return to;
    }

    // Starts the program on the files and waits for its window and the first picture.
    void Open(const std::vector<std::string>& files) {
        pid_ = sk::test::StartProgram(SK_PROGRAM, files, dir_, "window");
        ASSERT_GT(pid_, 0);
        window_ = x_.WaitForWindow(pid_, 90s);
        ASSERT_NE(window_, 0u) << ReadAll(dir_ + "/window.err");
        x_.Origin(window_, &ox_, &oy_);
        ASSERT_TRUE(WaitFor([&] { return sk::test::Spread(Preview()) > 12; }, 60s))
            << "the preview shows no picture";
        // On a busy machine the window may pass through the size it was made with before its
        // own: the first thumbnail in its place says the layout is the final one.
        ASSERT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(0)) > 12; }, kStepLimit))
            << "the image strip shows no thumbnail";
    }

    // Clicks the place until the condition holds, at most `times` times: a drag may be recorded
    // as several steps when its moves arrive one by one.
    template <class Condition>
    bool ClickUntil(Place place, Condition done, int times) {
        for (int i = 0; i < times; ++i) {
            Click(place);
            if (WaitFor(done, 3s)) return true;
        }
        return false;
    }

    // Waits until the window has handled the input sent so far (a busy window reads it late):
    // the "Medium" slider's caption lights up under the pointer only after the events before
    // that move. A move read together with the drag's release meets the slider still captured
    // and lights nothing: the pointer goes off and on again until one lights it.
    void WaitForInputHandled() {
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        const sk::test::Pixels plain = Grab(kMediumCaptionFrom, kMediumCaptionTo);
        auto lit = [&] {
            return sk::test::Difference(Grab(kMediumCaptionFrom, kMediumCaptionTo), plain) > 0.5;
        };
        bool handled = false;
        for (int i = 0; i < 20 && !handled; ++i) {
            x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
            x_.MoveTo(ox_ + kMediumKnob.x, oy_ + kMediumKnob.y);
            handled = WaitFor(lit, 1s);
        }
        EXPECT_TRUE(handled) << "the Medium slider did not light up under the pointer";
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    }

    // The screen inside the window's client area.
    sk::test::Pixels Grab(Place from, Place to) {
        return x_.Grab(ox_ + from.x, oy_ + from.y, to.x - from.x, to.y - from.y);
    }
    sk::test::Pixels Preview() { return Grab(sk::test::kPreviewFrom, sk::test::kPreviewTo); }
    sk::test::Pixels FineRow() { return Grab(kFineRowFrom, kFineRowTo); }
    // Waits until the Fine knob stands `dx` pixels right of its place at 0 and stays there for a
    // second (a drag ends where the pointer let go); the row then.
    sk::test::Pixels FineKnobAt(int dx, const std::string& what) {
        return SteadyAt(
            what, [&] { return FineRow(); },
            [&](const sk::test::Pixels& row) {
                const int x = sk::test::KnobX(row);
                return x >= 0 && std::abs(kFineRowFrom.x + x - (kFineKnob.x + dx)) <= 2;
            });
    }
    sk::test::Pixels Thumbnail(int i) {
        const int y = kStripFirstY + i * kStripStep;
        return Grab({kStripX - 40, y - 25}, {kStripX + 40, y + 25});
    }
    void Click(Place p) { x_.Click(ox_ + p.x, oy_ + p.y); }
    void Shot(const std::string& step) {
        EXPECT_TRUE(x_.Screenshot("x11_program_" + step + ".png")) << step;
    }

    // Opens the preset drop-down and picks "Smoothing: Strong": the list closes, the sliders
    // take the preset's values and the STRONG button lights up. The list lies over the Fine row
    // and the buttons: until it is gone and the window has drawn itself there again, those
    // places show the list, which tells nothing of the pick (a busy window reads the click on
    // the entry late, and a click elsewhere meanwhile would meet the list still open).
    void ChooseFactoryPreset() {
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        const sk::test::Pixels fine = Steady("the Fine slider", [&] { return FineRow(); });
        const sk::test::Pixels strong =
            Steady("STRONG", [&] { return Grab(kStrongFrom, kStrongTo); });
        const sk::test::Pixels medium =
            Steady("MEDIUM", [&] { return Grab(kMediumFrom, kMediumTo); });
        const Place entryFrom{kStrongEntry.x - 40, kStrongEntry.y - 8};
        const Place entryTo{kStrongEntry.x + 40, kStrongEntry.y + 8};
        const sk::test::Pixels listClosed = Grab(entryFrom, entryTo);
        Click(kPresetArrow);
        SteadyAt(
            "the preset list open", [&] { return Grab(entryFrom, entryTo); },
            [&](const sk::test::Pixels& p) { return sk::test::Difference(p, listClosed) > 0.5; });
        Shot("5_preset_list");
        Click(kStrongEntry);
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        // MEDIUM, unlit before and after, is drawn again where the list was.
        EXPECT_TRUE(WaitFor(
            [&] {
                return !x_.PopupShown(pid_) &&
                       sk::test::Difference(Grab(kMediumFrom, kMediumTo), medium) < 0.5;
            },
            kStepLimit))
            << "the preset list did not close";
        EXPECT_TRUE(
            WaitFor([&] { return sk::test::Difference(FineRow(), fine) > 0.5; }, kStepLimit))
            << "the preset did not move the Fine slider";
        const sk::test::Pixels lit = SteadyAt(
            "STRONG highlighted", [&] { return Grab(kStrongFrom, kStrongTo); },
            [&](const sk::test::Pixels& p) { return sk::test::Difference(p, strong) > 0.5; });
        EXPECT_GT(sk::test::Difference(lit, strong), 0.5) << "the STRONG button is not highlighted";
        Shot("6_preset_chosen");
    }
    // Opens the Masking panel, turns on "Pick Mask Color" and clicks a cheek in the preview: the
    // mask becomes custom, so the automatic-mask box reads "AutoMask Off".
    void PickSkinColour() {
        const sk::test::Pixels beforeMasking = Grab(kAutoMaskFrom, kAutoMaskTo);
        Click(kMaskingArrow);
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        const sk::test::Pixels autoMask = SteadyAt(
            "the Masking panel open", [&] { return Grab(kAutoMaskFrom, kAutoMaskTo); },
            [&](const sk::test::Pixels& p) {
                return sk::test::Difference(p, beforeMasking) > 0.5;
            });
        const Place pickFrom{kPickButton.x - 40, kPickButton.y - 10};
        const Place pickTo{kPickButton.x + 40, kPickButton.y + 10};
        const sk::test::Pixels pickOff = Grab(pickFrom, pickTo);
        Click(kPickButton);
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        SteadyAt(
            "Pick Mask Color on", [&] { return Grab(pickFrom, pickTo); },
            [&](const sk::test::Pixels& p) { return sk::test::Difference(p, pickOff) > 0.5; });
        Click(kCheek);
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        EXPECT_TRUE(WaitFor(
            [&] { return sk::test::Difference(Grab(kAutoMaskFrom, kAutoMaskTo), autoMask) > 0.5; },
            kStepLimit))
            << "the pick did not make the mask custom";
        Shot("7_colour_picked");
        // "AutoMask Off" clicked: the automatic mask is back, and the box reads "AutoMask On".
        Click(kAutoMask);
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        EXPECT_TRUE(WaitFor(
            [&] { return sk::test::Difference(Grab(kAutoMaskFrom, kAutoMaskTo), autoMask) < 0.5; },
            kStepLimit))
            << "the automatic mask did not come back";
        Shot("7b_automask_on");
    }

    // Starts the program on `files` and waits for its first window, which must be a message
    // (much narrower than the filter window); takes the screenshot `shot` of it. 0, with the
    // failure recorded, when no window came or the first one was not a message.
    Window StartExpectingAMessage(const std::vector<std::string>& files, const std::string& shot) {
        pid_ = sk::test::StartProgram(SK_PROGRAM, files, dir_, "window");
        EXPECT_GT(pid_, 0);
        if (pid_ <= 0) return 0;
        const Window message = x_.WaitForWindow(pid_, 60s);
        EXPECT_NE(message, 0u) << ReadAll(dir_ + "/window.err");
        if (message == 0) return 0;
        int w = 0, h = 0;
        x_.Size(message, &w, &h);
        EXPECT_LT(w, 800) << "the first window is not a message";
        if (w >= 800) return 0;
        std::this_thread::sleep_for(300ms);
        Shot(shot);
        return message;
    }

    // Rests the pointer on the strip's second thumbnail until its tooltip shows (left of and
    // below the pointer, at most `width` pixels wide), shoots it as `shot`, and moves away. The
    // tooltip's text (the title of the program's pop-up), empty when none showed.
    std::string ShotOfTheSecondThumbnailsTooltip(const std::string& shot, int width) {
        const int y = kStripFirstY + kStripStep;
        const Place tipFrom{kStripX - width, y + 10}, tipTo{kStripX + 80, y + 100};
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        const sk::test::Pixels bare =
            Steady("the strip without a tooltip", [&] { return Grab(tipFrom, tipTo); });
        const auto text = [&] {
            for (Window popup : x_.PopupsOf(pid_))
                if (std::string title = x_.Title(popup); !title.empty()) return title;
            return std::string();
        };
        x_.MoveTo(ox_ + kStripX, oy_ + y);
        SteadyAt(
            "a tooltip over the marked thumbnail", [&] { return Grab(tipFrom, tipTo); },
            [&](const sk::test::Pixels& p) {
                return sk::test::Difference(p, bare) > 0.5 && !text().empty();
            });
        Shot(shot);
        const std::string shown = text();
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        return shown;
    }

    // Presses OK with photographs that cannot be retouched among them: the batch ends with a
    // summary (shot as `shot` when named), which is dismissed, and the program ends with 1.
    void OkUntilTheSummary(const std::string& shot = {}) {
        Click(kOK);
        const Window summary = WaitForMessage(180s);
        ASSERT_NE(summary, 0u) << "no summary after the batch";
        if (!shot.empty()) {
            std::this_thread::sleep_for(300ms);
            Shot(shot);
        }
        Dismiss(summary);
        EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1) << ReadAll(dir_ + "/window.err");
        pid_ = -1;
    }

    Window window_ = 0;
    int ox_ = 0, oy_ = 0;
};

}  // namespace

TEST_F(X11Program, RetouchesThreePhotographsHandedOverAndPickedInTheStrip) {
    const std::string group = Copy("group_face-api_sample1.jpg", "group1.jpg");
    const std::string portrait = Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
    const std::string third = Copy("group_face-api_sample6.jpg", "group6.jpg");
    const Picture before[3] = {Decode(group), Decode(portrait), Decode(third)};
    for (const Picture& p : before) ASSERT_TRUE(p.ok());

    Open({"group1.jpg", "portrait.jpg"});
    Shot("1_opened");
    EXPECT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(1)) > 12; }, kStepLimit))
        << "the second thumbnail is missing";

    // Drag the "Fine" slider of SMOOTHING to the right: the knob moves.
    // The rows are read with the mouse away from the slider, whose knob lights up under it.
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    const sk::test::Pixels initialRow = FineKnobAt(0, "the Fine knob at 0");
    x_.Drag(ox_ + kFineKnob.x, oy_ + kFineKnob.y, ox_ + kFineKnob.x + 45, oy_ + kFineKnob.y);
    WaitForInputHandled();
    const sk::test::Pixels draggedRow = FineKnobAt(45, "the Fine knob where the drag left it");
    Shot("2_dragged");
    EXPECT_GT(sk::test::Difference(initialRow, draggedRow), 0.5) << "the slider did not move";

    // Undo puts the knob back, redo moves it again.
    EXPECT_TRUE(ClickUntil(
        kUndo, [&] { return sk::test::Difference(FineRow(), initialRow) < 0.5; }, 5))
        << "undo did not restore the slider";
    Shot("3_undone");
    EXPECT_TRUE(ClickUntil(
        kRedo, [&] { return sk::test::Difference(FineRow(), draggedRow) < 0.5; }, 5))
        << "redo did not bring the change back";
    Shot("4_redone");

    ChooseFactoryPreset();
    PickSkinColour();

    // The second photograph, picked in the strip, takes the preview.
    const sk::test::Pixels firstPicture = Steady("the first photograph", [&] { return Preview(); });
    Click({kStripX, kStripFirstY + kStripStep});
    EXPECT_TRUE(WaitFor(
        [&] {
            const sk::test::Pixels now = Preview();
            return sk::test::Spread(now) > 12 && sk::test::Difference(now, firstPicture) > 10;
        },
        kStepLimit))
        << "the preview did not switch to the second photograph";
    Shot("8_second_image");

    // A second launch hands its photograph over to the open window and ends; the window takes
    // it into the strip and comes to the front, over another program's window.
    const Window other = x_.ShowOtherWindow();
    EXPECT_TRUE(WaitFor([&] { return x_.ActiveWindow() == other; }, kStepLimit));
    const pid_t second = sk::test::StartProgram(SK_PROGRAM, {"group6.jpg"}, dir_, "second");
    ASSERT_GT(second, 0);
    EXPECT_EQ(sk::test::WaitForExit(second, 30s), 0) << ReadAll(dir_ + "/second.err");
    EXPECT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(2)) > 12; }, kStepLimit))
        << "the handed-over photograph is not in the strip";
    EXPECT_TRUE(WaitFor([&] { return x_.ActiveWindow() == window_; }, kStepLimit))
        << "the window did not come to the front";
    Shot("9_handed_over");
    XDestroyWindow(x_.Dpy(), other);

    Click(kOK);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 180s), 0) << ReadAll(dir_ + "/window.err");
    pid_ = -1;
    Shot("10_closed");

    const std::string files[3] = {group, portrait, third};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        const Picture after = Decode(files[i]);
        ASSERT_TRUE(after.ok());
        ASSERT_EQ(after.width(), before[i].width());
        ASSERT_EQ(after.height(), before[i].height());
        // Retouched somewhere, and still the same picture (the measures of the headless runs).
        EXPECT_GT(sk::test::MaxBlockDifference(before[i], after), 2.0);
        EXPECT_LT(sk::test::MeanDifference(before[i], after, 0, 0, after.width(), after.height()),
                  8.0);
        if (sk::test::HasExif(before[i])) {
            EXPECT_TRUE(sk::test::HasExif(after));
        }
        EXPECT_NE(ReadAll(files[i]).find("Silkenshade (build"), std::string::npos);
    }
    // The camera's EXIF block of the group photograph survives whole.
    const std::string exifBefore = sk::test::ExifPayload(before[0]);
    ASSERT_FALSE(exifBefore.empty());
    EXPECT_GE(sk::test::ExifPayload(Decode(group)).size(), exifBefore.size() * 9 / 10);
}

TEST_F(X11Program, CancelLeavesThePhotographUntouched) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
    const std::string bytes = ReadAll(file);
    Open({"portrait.jpg"});
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    FineKnobAt(0, "the Fine knob at 0");
    x_.Drag(ox_ + kFineKnob.x, oy_ + kFineKnob.y, ox_ + kFineKnob.x + 45, oy_ + kFineKnob.y);
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    FineKnobAt(45, "the Fine knob where the drag left it");
    Shot("cancel_1_dragged");
    Click(kCancel);
    // Nothing filtered: the program says so in its status.
    EXPECT_EQ(sk::test::WaitForExit(pid_, 60s), 1);
    pid_ = -1;
    EXPECT_EQ(ReadAll(file), bytes);
}

namespace {

using sk::test::RedPixels;

// Yellow pixels of the strip's padlock: shown, but never saved.
int YellowPixels(const sk::test::Pixels& p) {
    int n = 0;
    for (uint32_t c : p.rgb)
        if (((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 150 && ((c >> 8) & 0xFF) < 220 &&
            (c & 0xFF) < 90)
            ++n;
    return n;
}

constexpr Place kNormal{145, 76};      // the NORMAL button of SMOOTHING
constexpr Place kFineValue{254, 119};  // the "Fine" slider's value box
// The image strip's paging buttons.
constexpr Place kPrevious{1091, 24}, kNext{1091, 724};
constexpr Place kNextFrom{1075, 710}, kNextTo{1107, 738};

}  // namespace

// A good photograph, one cut off in its picture data, an empty file and one smaller than the
// filter needs, in that order: the window names the empty and the small one in one message at
// start (their files tell it without decoding), marks all three bad ones in the strip once its
// loader has reached them, and a marked thumbnail's tooltip gives its reason. OK retouches the
// good one, and the summary names the other three.
TEST_F(X11Program, HeaderFaultsAreNamedAtStartAndACutPhotographOnceLoaded) {
    const std::string good = Copy("group_face-api_sample1.jpg", "good.jpg");
    const std::string whole = ReadAll(sk::test::PhotoPath("group_face-api_sample1.jpg"));
    std::ofstream(dir_ + "/truncated.jpg", std::ios::binary) << whole.substr(0, whole.size() / 3);
    std::ofstream(dir_ + "/empty.jpg", std::ios::binary).close();
    ASSERT_TRUE(sk::test::WriteLargePhoto(dir_ + "/small.jpg", 200, 150));
    const Picture before = Decode(good);

    Open({"good.jpg", "truncated.jpg", "empty.jpg", "small.jpg"});
    const Window message = WaitForMessage(kStepLimit);
    ASSERT_NE(message, 0u) << "no message at start";
    std::this_thread::sleep_for(300ms);
    Shot("unusable_1_start_message");
    Dismiss(message);
    EXPECT_TRUE(WaitFor([&] { return x_.WindowsOf(pid_).size() == 1; }, kStepLimit));
    for (int i : {1, 2, 3})
        EXPECT_TRUE(WaitFor([&] { return RedPixels(Thumbnail(i)) > 100; }, kStepLimit))
            << "thumbnail " << i << " is not marked";

    // The tip shows left of and below the pointer, kept on the screen.
    ASSERT_NO_FATAL_FAILURE(ShotOfTheSecondThumbnailsTooltip("unusable_2_tooltip", 420));

    ASSERT_NO_FATAL_FAILURE(OkUntilTheSummary("unusable_3_summary"));
    const std::string err = ReadAll(dir_ + "/window.err");
    EXPECT_NE(err.find("truncated.jpg: could not be opened"), std::string::npos) << err;
    EXPECT_NE(err.find("empty.jpg: could not be opened: the file is empty"), std::string::npos)
        << err;
    EXPECT_NE(err.find("small.jpg: could not be filtered: the picture is 200 x 150 pixels"),
              std::string::npos)
        << err;
    EXPECT_GT(sk::test::MaxBlockDifference(before, Decode(good)), 2.0)
        << "the good one was not retouched";
}

// A good photograph, a damaged one and a PNG: the damaged one (its header whole) is marked in
// the strip once its preview has been tried, and named when picked; OK retouches the good one,
// and the batch ends with a summary naming the other two. No crash after the window has gone
// (the strip's loads end with it).
TEST_F(X11Program, DamagedAndReadOnlyPhotographsAreNamedAndLeftOut) {
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    const std::string png = Copy("portrait_astronaut_skimage.png", "face.png");
    const std::string whole = ReadAll(sk::test::PhotoPath("group_face-api_sample1.jpg"));
    const std::string damaged = dir_ + "/damaged.jpg";
    {
        std::ofstream out(damaged, std::ios::binary);
        out << whole.substr(0, 40000);
    }
    const Picture before = Decode(good);
    const std::string pngBytes = ReadAll(png);

    Open({"good.jpg", "damaged.jpg", "face.png"});
    EXPECT_TRUE(WaitFor([&] { return RedPixels(Thumbnail(1)) > 100; }, kStepLimit))
        << "the damaged photograph's thumbnail is not marked";
    Shot("damaged_1_strip");

    Click({kStripX, kStripFirstY + kStripStep});
    const Window message = WaitForMessage(kStepLimit);
    ASSERT_NE(message, 0u) << "picking the damaged photograph showed no message";
    EXPECT_EQ(x_.Title(message), "Silkenshade 4");
    Shot("damaged_2_message");
    Dismiss(message);
    EXPECT_TRUE(WaitFor([&] { return x_.WindowsOf(pid_).size() == 1; }, kStepLimit));

    Click(kNormal);
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(OkUntilTheSummary("damaged_3_summary"));

    const std::string err = ReadAll(dir_ + "/window.err");
    EXPECT_NE(err.find("damaged.jpg: could not be opened"), std::string::npos) << err;
    EXPECT_NE(err.find("face.png: could not be saved"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(damaged), whole.substr(0, 40000));
    EXPECT_EQ(ReadAll(png), pngBytes);
    const Picture after = Decode(good);
    ASSERT_TRUE(after.ok());
    EXPECT_GT(sk::test::MaxBlockDifference(before, after), 2.0) << "the good one was not retouched";
}

// A first photograph that is not there, before a good one: one message names it and no filter
// window ever shows; after OK on the message the program ends with 1, the good one untouched.
TEST_F(X11Program, AMissingFirstPhotographOpensNoWindow) {
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    const std::string bytes = ReadAll(good);
    const Window message = StartExpectingAMessage({"missing.jpg", "good.jpg"}, "first_missing");
    ASSERT_NE(message, 0u);
    EXPECT_EQ(x_.WindowsOf(pid_).size(), 1u);
    Dismiss(message);
    // Until the program has ended, no window of it is as wide as the filter window.
    bool wide = false, ended = false;
    int status = 0;
    for (int i = 0; i < 600 && !ended; ++i) {
        for (Window w : x_.WindowsOf(pid_)) {
            int width = 0, height = 0;
            x_.Size(w, &width, &height);
            wide = wide || width >= 800;
        }
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(50ms);
    }
    if (!ended) {
        sk::test::WaitForExit(pid_, 1ms);  // ends it
    }
    pid_ = -1;
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(wide) << "a filter window showed";
    const std::string err = ReadAll(dir_ + "/window.err");
    EXPECT_NE(err.find("missing.jpg: could not be opened: not found"), std::string::npos) << err;
    EXPECT_NE(err.find("good.jpg: not retouched"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(good), bytes);
}

// A photograph whose scan data is damaged (a bad code mid-scan): the strip's loader marks its
// thumbnail with the padlock of a photograph shown but never saved, and its tooltip gives the
// reason. Cancel leaves both files as they were.
TEST_F(X11Program, DamagedScanDataIsMarkedInTheStripWithItsReason) {
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    const std::string whole = ReadAll(sk::test::PhotoPath("group_face-api_sample1.jpg"));
    sk::test::JpegBytes bytes(whole.begin(), whole.end());
    const sk::test::ScanSpan scan = sk::test::ScanSpans(bytes).front();
    for (size_t i = (scan.begin + scan.end) / 2 & ~size_t{1}, n = 0; n < 8; i += 2, ++n)
        bytes[i] = 0xFF, bytes[i + 1] = 0x00;  // 64 one bits: no Huffman code is all ones
    const std::string damaged(bytes.begin(), bytes.end());
    std::ofstream(dir_ + "/bad_code.jpg", std::ios::binary) << damaged;

    Open({"good.jpg", "bad_code.jpg"});
    const auto padlock = [&](int i) {
        const int y = kStripFirstY + i * kStripStep;
        return YellowPixels(Grab({kStripX - 50, y - 50}, {kStripX + 50, y + 50}));
    };
    EXPECT_TRUE(WaitFor([&] { return padlock(1) > padlock(0) + 30; }, kStepLimit))
        << "the damaged photograph's thumbnail is not marked";
    EXPECT_LT(RedPixels(Thumbnail(1)), 50);
    Shot("damaged_scan_strip");  // not the sign of one that cannot be opened

    ASSERT_NO_FATAL_FAILURE(ShotOfTheSecondThumbnailsTooltip("damaged_scan_tooltip", 520));

    Click(kCancel);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 60s), 1);
    pid_ = -1;
    EXPECT_EQ(ReadAll(dir_ + "/bad_code.jpg"), damaged);
}

// A TIFF whose maker note has more entries than are read back, picked in the strip: opening it
// finds that it is never saved, and its thumbnail is padlocked at once. The first photograph
// picked again, the padlock stays, and the thumbnail's tooltip still gives the reason (as a run
// names it, "... 256 entries ...: not saved"). Cancel leaves the file as it was.
TEST_F(X11Program, AMetadataRefusalStaysPadlockedInTheStripOnceFound) {
    Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    // The decoder opens a file for reading and writing: a copy, as the checkout may be read-only.
    const Picture astronaut = Decode(Copy("portrait_astronaut_skimage.png", "astronaut.png"));
    ASSERT_TRUE(astronaut.ok());
    ASSERT_TRUE(sk::test::WriteTiffWithMakerNote(dir_ + "/note.tif", astronaut.pixels.View(), 512));
    const std::string bytes = ReadAll(dir_ + "/note.tif");

    Open({"good.jpg", "note.tif"});
    const auto padlock = [&] {
        const int y = kStripFirstY + kStripStep;
        return YellowPixels(Grab({kStripX - 50, y - 50}, {kStripX + 50, y + 50}));
    };
    ASSERT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(1)) > 12; }, kStepLimit))
        << "the second thumbnail is missing";
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    Steady("the second thumbnail", [&] { return Thumbnail(1); });
    const int unmarked = padlock();

    // Picked: the preview shows it, and its thumbnail is padlocked with the pointer still on it
    // (near its lower left corner: the tooltip, which shows below the pointer, leaves the
    // padlock in the lower right corner in sight).
    const sk::test::Pixels first = Steady("the first photograph", [&] { return Preview(); });
    Click({kStripX - 30, kStripFirstY + kStripStep + 35});
    EXPECT_TRUE(WaitFor([&] { return sk::test::Difference(Preview(), first) > 10; }, kStepLimit))
        << "the preview did not switch to the TIFF";
    EXPECT_TRUE(WaitFor([&] { return padlock() > unmarked + 30; }, kStepLimit))
        << "the TIFF's thumbnail is not padlocked once it is opened";
    Shot("metadata_1_opened");

    // The first photograph again: the TIFF's thumbnail, drawn afresh under the pointer and
    // after it, keeps its padlock and its reason.
    const sk::test::Pixels note = Steady("the TIFF", [&] { return Preview(); });
    Click({kStripX, kStripFirstY});
    EXPECT_TRUE(WaitFor([&] { return sk::test::Difference(Preview(), note) > 10; }, kStepLimit))
        << "the preview did not switch back to the first photograph";
    const std::string tip = ShotOfTheSecondThumbnailsTooltip("metadata_2_tooltip", 520);
    EXPECT_EQ(tip.rfind("note.tif\n", 0), 0u) << tip;
    EXPECT_NE(tip.find("256 entries"), std::string::npos) << tip;
    EXPECT_EQ(tip.substr(tip.size() - std::min(tip.size(), size_t{11})), ": not saved") << tip;
    Steady("the strip after the tooltip", [&] { return Thumbnail(1); });
    EXPECT_GT(padlock(), unmarked + 30) << "the padlock went when another photograph was picked";
    Shot("metadata_3_other_picked");

    Click(kCancel);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 60s), 1);
    pid_ = -1;
    EXPECT_EQ(ReadAll(dir_ + "/note.tif"), bytes);
}

// A button clicked while the window is too busy to keep up (the zoom-out button, which looks the
// same before and after its click): the window handles the press, then
// reads the release and the pointer's move away together. Once it has caught up, the button is
// drawn as the pointer left it, not lit as if still under the pointer.
TEST_F(X11Program, AButtonClickedOnABusyWindowIsNotLeftLitOnceThePointerHasGone) {
    Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
    Open({"portrait.jpg"});
    const Place on = kZoomOut, from{on.x - 10, on.y - 10}, to{on.x + 10, on.y + 10};
    const auto button = [&] { return Grab(from, to); };
    // The button and the zoom in percent, which changes once the window has handled the click.
    const auto buttonAndZoom = [&] {
        return std::vector<sk::test::Pixels>{button(), Grab(kZoomTextFrom, kZoomTextTo)};
    };
    // The pointer may have been on the button as the window opened: the button is taken as it
    // looks away from the pointer once the window has read the pointer's moves.
    WaitForInputHandled();
    const std::vector<sk::test::Pixels> before = Steady("zoom-out and the zoom", buttonAndZoom);
    const sk::test::Pixels& plain = before[0];
    x_.MoveTo(ox_ + on.x, oy_ + on.y);
    const sk::test::Pixels lit =
        SteadyAt("zoom-out lit under the pointer", button,
                 [&](const sk::test::Pixels& p) { return sk::test::Difference(p, plain) > 0.5; });
    x_.PressAt(ox_ + on.x, oy_ + on.y);
    const sk::test::Pixels pressed =
        SteadyAt("zoom-out pressed", button,
                 [&](const sk::test::Pixels& p) { return sk::test::Difference(p, lit) > 0.5; });
    // The window has handled the press: it is stopped while the release and the move away
    // reach it, so that it reads both before it handles the release.
    kill(pid_, SIGSTOP);
    x_.Release();
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    XSync(x_.Dpy(), False);
    std::this_thread::sleep_for(300ms);  // for the server to hand the events to the window
    kill(pid_, SIGCONT);
    // The click has been handled once the zoom has changed; the button, drawn lit and unpressed
    // as the click is handled, is unlit only once the window has also handled the pointer's
    // leave (pressed, it looks only a little unlike its plain face). A window the machine holds
    // back may show the press, or the new zoom with the button lit, for a while.
    const sk::test::Pixels after =
        SteadyAt("zoom-out unlit after the click", buttonAndZoom,
                 [&](const std::vector<sk::test::Pixels>& p) {
                     return sk::test::Difference(p[1], before[1]) > 0.5 &&
                            sk::test::Difference(p[0], lit) > 0.5 &&
                            !sk::test::SameGrab(p[0], pressed);
                 })[0];
    Shot("busy_click");
    // The button as drawn once the pointer has come onto it and gone again, one move at a time.
    x_.MoveTo(ox_ + on.x, oy_ + on.y);
    SteadyAt("zoom-out lit again", button,
             [&](const sk::test::Pixels& p) { return sk::test::Difference(p, after) > 0.5; });
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    const sk::test::Pixels left = SteadyAt("zoom-out left", button, [&](const sk::test::Pixels& p) {
        return sk::test::SameGrab(p, after);
    });
    EXPECT_TRUE(sk::test::SameGrab(after, left)) << "zoom-out stayed lit after the pointer left it";
    EXPECT_EQ(StopProgram(), 1);
}

// A photograph below the engine's minimum opened alone: a message instead of a window that
// looks open, then the program ends with status 1 and the file as it was.
TEST_F(X11Program, TooSmallPhotographAloneIsRefusedWithAMessage) {
    SK_REQUIRE_PHOTOS("tiff_lzw_face_xmp_cameraicc_exiv2.tiff");
    const std::string small = Copy("tiff_lzw_face_xmp_cameraicc_exiv2.tiff", "small.tiff");
    const std::string bytes = ReadAll(small);
    const Window message = StartExpectingAMessage({"small.tiff"}, "small_message");
    ASSERT_NE(message, 0u);
    Dismiss(message);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1);
    pid_ = -1;
    EXPECT_NE(ReadAll(dir_ + "/window.err").find("320"), std::string::npos);
    EXPECT_EQ(ReadAll(small), bytes);
}

// A Preferences.xml cut in half is named in a message before the agreement is asked for again;
// its bytes stay in the settings folder. Declining the agreement then ends the program.
TEST_F(X11Program, UnreadablePreferencesAreNamedBeforeTheAgreement) {
    Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const std::string settings = dir_ + "/cfg/Kestrivane/SK4/4.0/Settings";
    const std::string whole = ReadAll(settings + "/Preferences.xml");
    const std::string half = whole.substr(0, whole.size() / 2);
    std::ofstream(settings + "/Preferences.xml", std::ios::binary | std::ios::trunc) << half;

    const Window message = StartExpectingAMessage({"hopper.jpg"}, "unreadable_preferences");
    ASSERT_NE(message, 0u);
    Dismiss(message);
    const Window agreement = x_.WaitForOtherWindow(pid_, message, kStepLimit);
    ASSERT_NE(agreement, 0u) << ReadAll(dir_ + "/window.err");
    EXPECT_EQ(x_.Title(agreement), "License Agreement");
    std::this_thread::sleep_for(300ms);
    Shot("agreement_asked_again");
    WaitFor([&] { return x_.ActiveWindow() == agreement; }, kStepLimit);
    x_.Key(XK_Escape);  // declines
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1);
    pid_ = -1;
    EXPECT_NE(ReadAll(dir_ + "/window.err")
                  .find(settings + "/Preferences.xml: could not be read: it is incomplete"),
              std::string::npos)
        << ReadAll(dir_ + "/window.err");
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(settings))
        kept += entry.path().filename().string().rfind("Preferences.xml.unreadable-", 0) == 0 &&
                ReadAll(entry.path().string()) == half;
    EXPECT_EQ(kept, 1);
}

// Enter in a slider's value box sets the value and keeps the window open (it used to close the
// window with OK and overwrite the photograph); Escape ends the edit with the value it began
// with and cancels nothing.
TEST_F(X11Program, EnterAndEscapeInAValueBoxKeepTheWindow) {
    struct Case {
        KeySym key;
        const char* typed;
        bool moves;  // the slider shows the typed value
        const char* shot;
    };
    for (const Case& c : {Case{XK_Return, "25", true, "enter_1_value_set"},
                          Case{XK_Escape, "30", false, "escape_1_restored"}}) {
        SCOPED_TRACE(c.shot);
        const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
        const std::string bytes = ReadAll(file);
        Open({"portrait.jpg"});
        x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
        const sk::test::Pixels initial = FineKnobAt(0, "the Fine knob at 0");
        Click(kFineValue);
        x_.Type(c.typed);
        x_.Key(c.key);
        // The keys have been read once a later move of the pointer lights a caption; the knob
        // then stands at the typed value, or where it began.
        WaitForInputHandled();
        const sk::test::Pixels after =
            c.moves ? SteadyAt(
                          "the Fine knob at the typed value", [&] { return FineRow(); },
                          [&](const sk::test::Pixels& row) {
                              const int x = sk::test::KnobX(row);
                              return x >= 0 && std::abs(x - sk::test::KnobX(initial)) > 2;
                          })
                    : FineKnobAt(0, "the Fine knob at 0 after Escape");
        Shot(c.shot);
        EXPECT_EQ(sk::test::Difference(initial, after) > 0.5, c.moves)
            << "the slider does not show the value the key should leave";
        EXPECT_EQ(x_.WindowsOf(pid_).size(), 1u) << "the key closed the window";
        Click(kCancel);
        EXPECT_EQ(sk::test::WaitForExit(pid_, 60s), 1);
        pid_ = -1;
        EXPECT_EQ(ReadAll(file), bytes);
        fs::remove(file);
    }
}

namespace {

// The right ends of number boxes, where a click puts the caret behind the digits.
constexpr Place kFineValueEnd{271, 119};
constexpr Place kSmoothingValueEnd{271, 259};  // "Smoothing", 0..100 at 100
constexpr Place kSmoothingRowFrom{95, 248}, kSmoothingRowTo{228, 270};

// The value the last-used settings (UTF-16 text) hold for a setting, as written after its
// index ("-1,<value>"); empty when there is none.
std::string LastUsedValue(const std::string& bytes, uint32_t id) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    const std::string xml = platform::Utf16ToUtf8(wide);
    const size_t at = xml.find("VM_" + std::to_string(id) + ">");
    const size_t item = xml.find("<rdf:_1>-1,", at);
    if (at == std::string::npos || item == std::string::npos) return {};
    const size_t from = item + std::strlen("<rdf:_1>-1,");
    return xml.substr(from, xml.find('<', from) - from);
}

}  // namespace

// Digits typed into a slider's number box after Enter or Escape start a new edit there (the
// slider keeps the focus) and Enter commits it with the window open; a box reached by Tab or
// Shift+Tab is all selected, so the first digit replaces its value; a box emptied by BackSpace
// takes the digits typed next; a digit that would leave the range is refused. Enter with no
// edit under way is OK: the photograph is saved, the values are the last-used ones, exit 0.
TEST_F(X11Program, DigitsTypedIntoNumberBoxesMakeTheirValues) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
    const std::string bytes = ReadAll(file);
    Open({"portrait.jpg"});
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    const sk::test::Pixels initial = FineKnobAt(0, "the Fine knob at 0");
    const sk::test::Pixels smoothing =
        Steady("the Smoothing slider", [&] { return Grab(kSmoothingRowFrom, kSmoothingRowTo); });

    // Fine: 5 typed and dropped with Escape, then 12 typed and committed with Enter.
    Click(kFineValueEnd);
    x_.Type("5");
    x_.Key(XK_Escape);
    x_.Type("12");
    x_.Key(XK_Return);
    WaitForInputHandled();
    const sk::test::Pixels typed = SteadyAt(
        "the Fine knob at the typed value", [&] { return FineRow(); },
        [&](const sk::test::Pixels& row) {
            const int x = sk::test::KnobX(row);
            return x >= 0 && x - sk::test::KnobX(initial) > 20;
        });
    Shot("number_box_1_escape_then_typed");
    EXPECT_GT(sk::test::KnobX(typed) - sk::test::KnobX(initial), 20) << "Fine is not at 12";
    EXPECT_EQ(x_.WindowsOf(pid_).size(), 1u) << "Enter after the typed digits closed the window";

    // Tab to Medium ("0") and 7; Shift+Tab back to Fine ("+12") and 3.
    x_.Key(XK_Tab);
    x_.Type("7");
    x_.ShiftKey(XK_Tab);
    x_.Type("3");
    WaitForInputHandled();
    SteadyAt(
        "the Fine knob near 3", [&] { return FineRow(); },
        [&](const sk::test::Pixels& row) {
            const int dx = sk::test::KnobX(row) - sk::test::KnobX(initial);
            return sk::test::KnobX(row) >= 0 && dx >= 3 && dx <= 18;
        });
    Shot("number_box_2_tab_and_shift_tab");

    // Smoothing ("100") emptied with three BackSpaces, then 5 and 7 (57); a 9 would make 579.
    Click(kSmoothingValueEnd);
    for (int i = 0; i < 3; ++i) x_.Key(XK_BackSpace);
    x_.Type("579");
    x_.Key(XK_Return);
    WaitForInputHandled();
    SteadyAt(
        "the Smoothing knob moved", [&] { return Grab(kSmoothingRowFrom, kSmoothingRowTo); },
        [&](const sk::test::Pixels& row) { return sk::test::Difference(row, smoothing) > 0.5; });
    Shot("number_box_3_emptied_then_typed");
    EXPECT_EQ(x_.WindowsOf(pid_).size(), 1u) << "Enter after the typed digits closed the window";

    // No edit under way: Enter is OK.
    x_.Key(XK_Return);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 180s), 0) << ReadAll(dir_ + "/window.err");
    pid_ = -1;
    EXPECT_NE(ReadAll(file), bytes) << "the photograph was not saved";
    const std::string lastUsed = ReadAll(sk::test::ScratchPresetFolder(dir_) + "/LastUsed.xml");
    ASSERT_FALSE(lastUsed.empty()) << "no last-used settings";
    EXPECT_EQ(LastUsedValue(lastUsed, ParamIdOf("stvN")), "3");
    EXPECT_EQ(LastUsedValue(lastUsed, ParamIdOf("stvO")), "7");
    EXPECT_EQ(LastUsedValue(lastUsed, ParamIdOf("stnS")), "57");
}

// A knob dragged and released leaves Enter to the window: one Enter is OK, the photograph is
// saved and the program ends with 0.
TEST_F(X11Program, OneEnterAfterDraggingAKnobSavesThePhotograph) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
    const std::string bytes = ReadAll(file);
    Open({"portrait.jpg"});
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    const sk::test::Pixels initial = FineKnobAt(0, "the Fine knob at 0");
    x_.Drag(ox_ + kFineKnob.x, oy_ + kFineKnob.y, ox_ + kFineKnob.x + 45, oy_ + kFineKnob.y);
    WaitForInputHandled();
    const sk::test::Pixels dragged = FineKnobAt(45, "the Fine knob where the drag left it");
    Shot("enter_after_drag_1_dragged");
    EXPECT_GT(sk::test::Difference(initial, dragged), 0.5) << "the slider did not move";
    x_.Key(XK_Return);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 180s), 0) << ReadAll(dir_ + "/window.err");
    pid_ = -1;
    Shot("enter_after_drag_2_closed");
    EXPECT_NE(ReadAll(file), bytes) << "the photograph was not saved";
}

// Cancel in the batch progress window stops the photograph in hand: what was saved before the
// click is saved whole, the photograph in hand and those after it are left as they were.
TEST_F(X11Program, BatchCancelStopsThePhotographInHandAtOnce) {
    SK_REQUIRE_PHOTOS("large_24mp_nikon_xmp_iptc_exiv2.jpg");
    std::vector<std::string> files, bytes;
    for (int i = 0; i < 3; ++i) {
        files.push_back(
            Copy("large_24mp_nikon_xmp_iptc_exiv2.jpg", "big" + std::to_string(i) + ".jpg"));
        bytes.push_back(ReadAll(files.back()));
    }
    Open({"big0.jpg", "big1.jpg", "big2.jpg"});
    Click(kOK);
    // Three 24-megapixel photographs beside a loaded test run: the batch may take a while to
    // show its window.
    const Window progress = x_.WaitForOtherWindow(pid_, window_, 90s, "Silkenshade");
    if (progress == 0) Shot("cancel_batch_no_progress");
    ASSERT_NE(progress, 0u) << "no progress window";
    EXPECT_EQ(x_.Title(progress), "Silkenshade");
    int px = 0, py = 0;
    x_.Origin(progress, &px, &py);
    int pw = 0, ph = 0;
    x_.Size(progress, &pw, &ph);
    // The window names the photograph in hand ("Processing 1 of 3 big0.jpg...") before Cancel.
    EXPECT_TRUE(
        WaitFor([&] { return sk::test::Spread(x_.Grab(px + 8, py + 8, 200, 18)) > 10; }, 60s))
        << "the progress window names no photograph";
    Shot("cancel_batch_1_progress");
    // CANCEL, 67 pixels from the right edge and 23 from the bottom of the 450 x 145 dialog.
    x_.Click(px + pw - 67, py + ph - 23);
    // The progress window goes and the summary names what was not done.
    const Window summary = WaitForMessage(kStepLimit);
    if (summary == 0) Shot("cancel_batch_no_summary");
    ASSERT_NE(summary, 0u);
    std::this_thread::sleep_for(300ms);
    Shot("cancel_batch_2_summary");
    Dismiss(summary);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1);
    pid_ = -1;
    EXPECT_NE(ReadAll(dir_ + "/window.err").find("cancelled"), std::string::npos);
    // The saved ones come first and decode; from the one in hand on, none is touched, and the
    // last was never begun.
    bool untouched = false;
    for (int i = 0; i < 3; ++i) {
        const bool same = ReadAll(files[i]) == bytes[i];
        if (untouched || i == 2) {
            EXPECT_TRUE(same) << files[i] << " changed after Cancel";
        }
        untouched = untouched || same;
        if (!same) {
            EXPECT_TRUE(Decode(files[i]).ok()) << files[i];
        }
    }
}

// A zero-byte photograph handed over by a second launch: the open window names it and marks
// it; OK retouches the good one and the program ends without a crash.
TEST_F(X11Program, AnEmptyPhotographHandedOverIsNamedAndTheBatchStillRuns) {
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    const std::string empty = dir_ + "/empty.jpg";
    std::ofstream(empty, std::ios::binary).close();
    const Picture before = Decode(good);
    Open({"good.jpg"});
    const pid_t second = sk::test::StartProgram(SK_PROGRAM, {"empty.jpg"}, dir_, "second");
    ASSERT_GT(second, 0);
    EXPECT_EQ(sk::test::WaitForExit(second, 30s), 0) << ReadAll(dir_ + "/second.err");
    const Window message = WaitForMessage(kStepLimit);
    ASSERT_NE(message, 0u) << "the handed-over empty file was not named";
    std::this_thread::sleep_for(300ms);
    Shot("handover_empty_message");
    Dismiss(message);
    EXPECT_TRUE(WaitFor([&] { return RedPixels(Thumbnail(1)) > 100; }, kStepLimit))
        << "the empty photograph's thumbnail is not marked";
    ASSERT_NO_FATAL_FAILURE(OkUntilTheSummary());
    EXPECT_NE(ReadAll(dir_ + "/window.err").find("empty.jpg: could not be opened"),
              std::string::npos);
    EXPECT_EQ(ReadAll(empty), "");
    EXPECT_GT(sk::test::MaxBlockDifference(before, Decode(good)), 2.0);
}

// One photograph open, seven handed over by a second launch (five photographs, a file that is
// not there and a folder): the strip takes all eight and shows its Next button, the message
// naming the two that cannot be opened comes once they are in the strip, and Next and Previous
// page the strip.
TEST_F(X11Program, SevenHandedOverToOnePageTheStripAndTheUnopenableAreNamed) {
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    Open({"good.jpg"});
    const sk::test::Pixels nextBefore =
        Steady("the strip without Next", [&] { return Grab(kNextFrom, kNextTo); });
    std::vector<std::string> handed;
    for (int i = 1; i <= 5; ++i) {
        Copy("group_face-api_sample1.jpg", "p" + std::to_string(i) + ".jpg");
        handed.push_back("p" + std::to_string(i) + ".jpg");
    }
    fs::create_directory(dir_ + "/folder.jpg");
    handed.push_back("missing.jpg");
    handed.push_back("folder.jpg");
    const pid_t second = sk::test::StartProgram(SK_PROGRAM, handed, dir_, "second");
    ASSERT_GT(second, 0);
    EXPECT_EQ(sk::test::WaitForExit(second, 30s), 0) << ReadAll(dir_ + "/second.err");
    EXPECT_EQ(ReadAll(dir_ + "/second.err"), "");
    const Window message = WaitForMessage(kStepLimit);
    ASSERT_NE(message, 0u) << "the handed-over files that cannot be opened were not named";
    // Under the message the strip already holds the new photographs and pages.
    EXPECT_TRUE(WaitFor([&] { return sk::test::Spread(Thumbnail(1)) > 12; }, kStepLimit))
        << "the handed-over photographs are not in the strip under the message";
    std::this_thread::sleep_for(500ms);
    Shot("handover_seven_message");
    Dismiss(message);
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    const sk::test::Pixels next = SteadyAt(
        "the Next button", [&] { return Grab(kNextFrom, kNextTo); },
        [&](const sk::test::Pixels& p) { return sk::test::Difference(p, nextBefore) > 0.5; });
    EXPECT_GT(sk::test::Difference(next, nextBefore), 0.5) << "no Next button";
    Shot("handover_seven_strip");
    // Next: the strip's second page, the marked missing file and folder.
    const sk::test::Pixels firstPage =
        Steady("the strip's first page", [&] { return Thumbnail(0); });
    Click(kNext);
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    EXPECT_TRUE(
        WaitFor([&] { return sk::test::Difference(Thumbnail(0), firstPage) > 0.5; }, kStepLimit))
        << "Next did not page the strip";
    for (int i : {0, 1})
        EXPECT_TRUE(WaitFor([&] { return RedPixels(Thumbnail(i)) > 100; }, kStepLimit))
            << "the thumbnail of the file that cannot be opened is not marked: " << i;
    Shot("handover_seven_next");
    Click(kPrevious);
    x_.MoveTo(ox_ + kRest.x, oy_ + kRest.y);
    EXPECT_TRUE(
        WaitFor([&] { return sk::test::Difference(Thumbnail(0), firstPage) < 0.5; }, kStepLimit))
        << "Previous did not page back";
    // A launch with -h on the same display hands over too, and says so.
    const pid_t headless = sk::test::StartProgram(SK_PROGRAM, {"-h", "p1.jpg"}, dir_, "third");
    ASSERT_GT(headless, 0);
    EXPECT_EQ(sk::test::WaitForExit(headless, 30s), 0) << ReadAll(dir_ + "/third.err");
    EXPECT_EQ(ReadAll(dir_ + "/third.err"),
              "silkenshade: the images went to the filter window already open on this display; "
              "they are retouched there when it is closed with OK, not by this command.\n");
    Click(kCancel);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 60s), 1) << ReadAll(dir_ + "/window.err");
    pid_ = -1;
}

#if defined(SK_STUCK_CALLS_OWN_GRACE)
// Asked to stop by a signal while the last-used settings are written, after OK has saved the
// photograph, the program finishes that write and ends as cancelled. The moment is the write's
// sync of its complete temporary file (a library loaded before the program waits there); the
// program is held still and the signal goes before it runs on.
TEST_F(X11Program, AStopSignalDuringTheLastSettingsWriteEndsTheRunAsCancelled) {
    const std::string photo = Copy("portrait_grace_hopper_matplotlib.jpg", "portrait.jpg");
    const std::string before = ReadAll(photo);
    const std::string marker = dir_ + "/stuck.marker";
    const std::string settings = sk::test::ScratchPresetFolder(dir_);
    const std::pair<const char*, std::string> environment[] = {
        {"LD_PRELOAD", SK_STUCK_CALLS_OWN_GRACE},
        {"SK_STUCK_CALL", "fsync"},
        {"SK_STUCK_NAME", "LastUsed.xml"},
        {"SK_STUCK_MARKER", marker},
        {"SK_STUCK_HOLD", "1"}};
    {
        // Only the program started here takes them.
        struct Environment {
            explicit Environment(const decltype(environment)& set) : set_(set) {
                for (const auto& [name, value] : set_) ::setenv(name, value.c_str(), 1);
            }
            ~Environment() {
                for (const auto& [name, value] : set_) ::unsetenv(name);
            }
            const decltype(environment)& set_;
        } taken(environment);
        Open({"portrait.jpg"});
    }
    Click(kOK);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, 300s))
        << "the settings were not written: " << ReadAll(dir_ + "/window.err");
    int status = 0;
    ASSERT_TRUE(sk::test::HoldStill(pid_, &status)) << "the run ended before the stop";
    EXPECT_NE(ReadAll(photo), before) << "the photograph was not saved before the stop";
    fs::remove(marker);
    sk::test::Resume(pid_, SIGTERM);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 120s), 1);
    pid_ = -1;
    const std::string err = ReadAll(dir_ + "/window.err");
    EXPECT_NE(err.find("silkenshade: cancelled; images not yet saved are unchanged.\n"),
              std::string::npos)
        << err;
    // The write in hand was finished: the whole document (UTF-16, to its end tag), and no
    // temporary file.
    std::string endTag;
    for (const char c : std::string("</rdf:RDF>")) endTag += {c, '\0'};
    EXPECT_TRUE(ReadAll(settings + "/LastUsed.xml").ends_with(endTag));
    for (const auto& e : fs::directory_iterator(settings))
        EXPECT_EQ(e.path().filename().string().find(".sk-"), std::string::npos) << e.path();
}
#endif

// Asked to stop by a signal while a message waits for the user over the window, the program
// ends every window as Cancel would, leaves the photographs as they were, and says so.
TEST_F(X11Program, AStopSignalEndsTheWindowUnderAMessage) {
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    const std::string whole = ReadAll(sk::test::PhotoPath("group_face-api_sample1.jpg"));
    {
        std::ofstream out(dir_ + "/damaged.jpg", std::ios::binary);
        out << whole.substr(0, 40000);
    }
    const std::string bytes = ReadAll(good);
    Open({"good.jpg", "damaged.jpg"});
    Click({kStripX, kStripFirstY + kStripStep});
    const Window message = WaitForMessage(kStepLimit);
    ASSERT_NE(message, 0u) << "picking the damaged photograph showed no message";
    std::this_thread::sleep_for(300ms);
    Shot("stop_1_message");
    kill(pid_, SIGTERM);
    EXPECT_EQ(sk::test::WaitForExit(pid_, 30s), 1);
    pid_ = -1;
    EXPECT_NE(ReadAll(dir_ + "/window.err").find("cancelled"), std::string::npos);
    EXPECT_EQ(ReadAll(good), bytes);
}

// Asked to stop by a signal while its batch saves a 24-megapixel photograph, the program
// finishes that save, begins no other, shows no summary to wait on, and leaves no temporary
// file behind. The moment is a save seen (its temporary file, or a photograph replaced); the
// program is held still there and looked at, and the signal goes before it runs on.
TEST_F(X11Program, AStopSignalStopsTheBatchAfterThePhotographItSaves) {
    ASSERT_TRUE(sk::test::WriteLargePhoto(dir_ + "/big0.jpg", 6000, 4000));
    const std::string original = ReadAll(dir_ + "/big0.jpg");
    const char* const names[] = {"big0.jpg", "big1.jpg", "big2.jpg"};
    for (const char* copy : {"big1.jpg", "big2.jpg"})
        fs::copy_file(dir_ + "/big0.jpg", dir_ + "/" + copy);
    std::vector<ino_t> files;  // each photograph's file before the run
    for (const char* name : names) files.push_back(sk::test::InodeOf(dir_ + "/" + name));
    Open({"big0.jpg", "big1.jpg", "big2.jpg"});
    Click(kOK);
    const Window progress = x_.WaitForOtherWindow(pid_, window_, 90s, "Silkenshade");
    ASSERT_NE(progress, 0u) << "no progress window";
    std::this_thread::sleep_for(800ms);
    Shot("stop_2_batch");
    // What the run shows of its saves: the photograph whose temporary file is there, and the
    // photographs replaced.
    std::string saving;
    std::vector<bool> replaced(3);
    const auto look = [&] {
        saving.clear();
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".big", 0) == 0) saving = name.substr(1, name.find(".sk-") - 1);
        }
        for (size_t i = 0; i < 3; ++i)
            replaced[i] = sk::test::InodeOf(dir_ + "/" + names[i]) != files[i];
        return !saving.empty() || replaced[0];
    };
    ASSERT_TRUE(WaitFor(look, 300s)) << "no save began";
    int status = 0;
    ASSERT_TRUE(sk::test::HoldStill(pid_, &status)) << "the run ended before the stop";
    look();
    sk::test::Resume(pid_, SIGHUP);
    const int exit = sk::test::WaitForExit(pid_, 60s);
    pid_ = -1;
    const std::string err = ReadAll(dir_ + "/window.err");
    // Also when all were saved before the stop (it came while the run ended).
    EXPECT_EQ(exit, 1) << err;
    EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    // The photograph in hand: the first not yet replaced. It was being saved, or retouched,
    // or between the two; those after it are begun after the stop.
    const size_t inHand =
        static_cast<size_t>(std::find(replaced.begin(), replaced.end(), false) - replaced.begin());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string now = ReadAll(dir_ + "/" + names[i]);
        if (replaced[i] || names[i] == saving) {
            EXPECT_NE(now, original) << "the save in hand was not finished";
            EXPECT_TRUE(Decode(dir_ + "/" + names[i]).ok());
        } else if (i == inHand) {
            EXPECT_TRUE(now == original || Decode(dir_ + "/" + names[i]).ok());
        } else {
            EXPECT_EQ(now, original) << "begun after the stop";
        }
    }
}
