/*
 * Checks the toolkit's standard window controls and folder chooser under a headless window system.
 * Each test that opens a modal dialog first queues a callback with headless_->Call, then makes the
 * blocking call (RunModal or BrowseForFolder). The callback finds the dialog as the active window,
 * reads its state through ws_, and closes it with OK or Cancel, which lets the blocking call
 * return so its result can be checked. The helpers WithTrailingSlash, ResolveTypedFolder and
 * NotAFolderText are tested directly, without windows. Folders a test needs are made in a
 * directory of their own under the temporary directory and removed at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/resources/resources.h"
#include "platform/text/utf.h"
#include "platform/ui/standard_controls.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/param_group.h"
#include "toolkit/standard_window_controls.h"

namespace {

namespace fs = std::filesystem;

// Sets its controls' values while building content, before any window exists, so the test can show
// that those values reach the windows once they are made.
class ControlsDialog : public CGenericDialog {
  public:
    ControlsDialog() : CGenericDialog(nullptr) {}
    void CreateContent() override {
        CreateRootGroup();
        progress = static_cast<CGenericProgress*>(
            GetRootGroup()->AddChildOrDelete(new CGenericProgress(GetRootGroup(), u"")));
        rich = static_cast<CRichEdit*>(
            GetRootGroup()->AddChildOrDelete(new CRichEdit(GetRootGroup(), u"")));
        // Set before the windows exist: applied when they are made.
        progress->SetRange(0, 100000);
        // The range's top, 100000, does not fit in 16 bits and would read as 34464 if cut down, so
        // the position read back shows whether the whole range reached the window.
        progress->SetPosition(50000);
        // Resolves by name to the RTF entry the test registers before making the dialog.
        rich->LoadRtfResource("test-note.rtf");
        SetClientSize(300, 200, true);
    }
    CGenericProgress* progress = nullptr;
    CRichEdit* rich = nullptr;
};

class StandardControlsTest : public platform::HeadlessWindowTest {
  protected:
    // Clears any work area remembered from a dialog closed earlier, so each test places its dialog
    // from the same starting state.
    StandardControlsTest() { g_LastClosedWorkArea.valid = false; }
};

TEST_F(StandardControlsTest, ValuesSetBeforeTheWindowReachItWhenItIsMade) {
    static const char kRtf[] = "{\\rtf1 Hello \\b note\\b0.}";
    // The end pointer is sizeof(kRtf) - 1 so the string's terminating NUL is not part of the
    // resource; id -1 leaves it findable only by its name.
    static const std::array<platform::resources::Entry, 1> kEntries{
        {{"RTF", -1, "test-note.rtf", reinterpret_cast<const std::uint8_t*>(kRtf),
          reinterpret_cast<const std::uint8_t*>(kRtf) + sizeof(kRtf) - 1}}};
    platform::resources::Register(kEntries);
    ControlsDialog d;
    platform::LResult pos = 0;
    std::u16string text;
    // Queued before RunModal and run while the dialog is up, because the window handles only exist
    // then.
    headless_->Call([&] {
        pos = ws_->SendMessage(d.progress->GetWindowHandle(), platform::PBM_GETPOS, 0, 0);
        // The rich edit's text reaches the clipboard as plain text, so the bold markup disappears
        // and "Hello note." should appear as one run.
        ws_->SendMessage(d.rich->GetWindowHandle(), platform::WM_COPY, 0, 0);
        ws_->GetClipboardText(&text);
        // Without this, RunModal would never return.
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(pos, 50000);  // the whole 32-bit range, not its low 16 bits
    EXPECT_NE(text.find(u"Hello note."), std::u16string::npos);
}

TEST(FolderChooser, TrailingSlashRule) {
    // A slash is added only when one is missing, so "/" and paths already ending in one come back
    // unchanged.
    EXPECT_EQ(WithTrailingSlash("/home/u/Out"), "/home/u/Out/");
    EXPECT_EQ(WithTrailingSlash("/home/u/Out/"), "/home/u/Out/");
    EXPECT_EQ(WithTrailingSlash("/"), "/");
}

TEST_F(StandardControlsTest, ChooserPreselectsThePathAndAnswersTheChosenFolder) {
    // A folder of this run's own: parallel runs share the temporary directory.
    std::string pattern = (fs::temp_directory_path() / "sk-folder-chooser-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the new directory's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    fs::create_directories(base / "Out" / "Deep");
    // A hidden sibling of Out, which must not show up among the tree's children.
    fs::create_directories(base / ".hidden");
    std::u16string path = platform::Utf8ToUtf16((base / "Out").string());
    std::u16string title;
    bool preselected = false;
    std::vector<std::u16string> siblings;
    // The dialog is the active window's.
    headless_->Call([&] {
        auto* dialog =
            reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        title = ws_->GetWindowText(ws_->GetActiveWindow());
        TreeItem* sel = dialog->GetTree()->GetSelectedItem();
        // Counts as preselected only if the selected tree item is the folder passed in, Out.
        preselected = sel != nullptr && sel->name == u"Out";
        if (sel != nullptr)
            for (TreeItem& s : sel->GetParent()->Children()) siblings.push_back(s.name);
        dialog->CloseWithOK();
    });
    EXPECT_TRUE(BrowseForFolder(&path, nullptr, u"Output folder"));
    EXPECT_EQ(title, u"Output folder:");
    EXPECT_TRUE(preselected);
    EXPECT_EQ(siblings, (std::vector<std::u16string>{u"Out"}));  // hidden folders are left out
    // On OK, the chosen path is given back with a trailing slash.
    EXPECT_EQ(path, platform::Utf8ToUtf16((base / "Out").string() + "/"));
    // Cancelled: the path stays.
    headless_->Call([&] {
        auto* dialog = reinterpret_cast<CGenericDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        dialog->CancelAndClose();
    });
    const std::u16string before = path;
    EXPECT_FALSE(BrowseForFolder(&path, nullptr, u""));
    EXPECT_EQ(path, before);
    // The file system root comes back as "/".
    path.assign(1, u'/');
    headless_->Call([&] {
        auto* dialog =
            reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        dialog->CloseWithOK();
    });
    EXPECT_TRUE(BrowseForFolder(&path, nullptr, nullptr));
    EXPECT_EQ(path, u"/");
    fs::remove_all(base);
}

// The buttons lie below the folder tree, inside the dialog: a click on OK reaches OK.
TEST_F(StandardControlsTest, ChooserButtonsLieBelowTheTree) {
    std::u16string path = u"/";
    Rect tree, group, ok, cancel, field, client;
    headless_->Call([&] {
        auto* dialog =
            reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        tree = dialog->GetTree()->GetWindowRect();
        // The tree's group would take the clicks as well.
        group = static_cast<CGenericControl*>(dialog->GetTree()->GetParent())->GetScreenRect();
        ok = dialog->GetOKButton()->GetScreenRect();
        cancel = dialog->GetCancelButton()->GetScreenRect();
        field = dialog->GetPathField()->GetWindowRect();
        client = dialog->GetWindowRect();
        dialog->CancelAndClose();
    });
    EXPECT_FALSE(BrowseForFolder(&path, nullptr, u"Folder"));
    EXPECT_GT(tree.Height(), 280);
    EXPECT_GT(tree.Width(), 350);
    // The edit box: a row below the tree, as wide as the tree less its label.
    EXPECT_GE(field.top, tree.bottom) << "the edit box lies under the tree";
    EXPECT_GT(field.Height(), 15);
    EXPECT_GT(field.Width(), tree.Width() * 3 / 4);
    EXPECT_LE(field.right, tree.right);
    for (const Rect& button : {ok, cancel}) {
        EXPECT_GT(button.Width(), 0);
        EXPECT_GE(button.top, field.bottom) << "a button lies under the edit box";
        EXPECT_GE(button.top, group.bottom) << "a button lies under the tree's group";
        EXPECT_LE(button.bottom, client.bottom);
        EXPECT_GE(button.left, client.left);
        EXPECT_LE(button.right, client.right);
    }
}

TEST(FolderChooser, TypedPathsAreMadeAbsoluteAndNormal) {
    struct Case {
        const char* typed;
        const char* base;
        const char* resolved;
    };
    // Resolved paths never end in a slash, "." and ".." are folded away, a relative path with an
    // empty base resolves to an empty string, and an empty typed path also gives an empty string.
    const Case cases[] = {
        {"/home/u/Out", "/x", "/home/u/Out"},
        {"/home/u/Out/", "/x", "/home/u/Out"},
        {"Deep", "/home/u/Out", "/home/u/Out/Deep"},
        {"../Other/", "/home/u/Out", "/home/u/Other"},
        {"./", "/home/u/Out", "/home/u/Out"},
        {"/a/b/..", "", "/a"},
        {"/", "", "/"},
        {"//", "", "/"},
        {"Deep", "", ""},  // relative, with nothing to count from
        {"", "/x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveTypedFolder(c.typed, c.base), c.resolved) << c.typed << " in " << c.base;
    // The message quotes the path it was given with curly quotation marks.
    EXPECT_EQ(NotAFolderText("/home/u/Nope"),
              u"\u201C/home/u/Nope\u201D is not an existing folder. Type the path of a folder, or "
              u"pick one in the tree.");
}

// The edit box shows the folder selected in the tree; a path typed into it is taken by OK
// (Enter), relative ones counting from the selected folder. A path that is not an existing
// folder brings up a message, and the chooser stays open for another try.
TEST_F(StandardControlsTest, ChooserTakesATypedPathAndNamesOneThatIsNoFolder) {
    std::string pattern = (fs::temp_directory_path() / "sk-folder-typed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    fs::create_directories(base / "Out" / "Deep");
    fs::create_directories(base / "Other");
    { std::ofstream(base / "Out" / "file.txt") << "x"; }
    const std::string out = (base / "Out").string();
    struct Case {
        const char* name;
        std::string typed;     // empty: the field left as the selection filled it
        std::string expected;  // empty: refused (a message, then Cancel)
    };
    const Case cases[] = {
        {"the selection as shown", "", out + "/"},
        {"an absolute path", (base / "Other").string(), (base / "Other").string() + "/"},
        {"a relative path", "Deep", out + "/Deep/"},
        {"a relative path upwards", "../Other/", (base / "Other").string() + "/"},
        {"a missing folder", (base / "Nope").string(), ""},
        {"a file", "file.txt", ""},
    };
    // Each case opens a fresh chooser that starts at Out, so relative paths count from Out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = platform::Utf8ToUtf16(out);
        std::u16string shown, boxTitle, typedAfterBox;
        bool chooserStayed = false;
        CFolderChooserDialog* dialog = nullptr;
        headless_->Call([&] {
            dialog =
                reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
            shown = dialog->GetPathField()->ReadAllText();
            // With nothing to type, the field keeps the selection's path and only Enter is
            // pressed.
            if (c.typed.empty()) return;
            // A click in the middle of the edit box gives it the focus, so the keys typed next go
            // into it.
            const Point at = Middle(dialog->GetPathField()->GetWindowRect());
            SendMouse(platform::NativeEvent::Kind::MouseMove, at);
            SendMouse(platform::NativeEvent::Kind::ButtonDown, at);
            SendMouse(platform::NativeEvent::Kind::ButtonUp, at);
        });
        if (!c.typed.empty()) {
            // Ctrl+A selects the whole field first, so the typed path replaces the shown one
            // instead of adding to it.
            headless_->KeyDown(platform::VK_CONTROL).Key('A').KeyUp(platform::VK_CONTROL);
            headless_->Type(platform::Utf8ToUtf16(c.typed));
        }
        headless_->Key(platform::VK_RETURN);
        // A refused path brings up a message window, which becomes the active window; its title is
        // read before Enter closes it.
        if (c.expected.empty()) {
            headless_->Call([&] { boxTitle = ws_->GetWindowText(ws_->GetActiveWindow()); });
            headless_->Key(platform::VK_RETURN);  // closes the message
            headless_->Call([&] {
                // The chooser stayed open if, after the message closes, the active window's user
                // data is still the same dialog.
                chooserStayed = reinterpret_cast<CFolderChooserDialog*>(
                                    ws_->GetUserData(ws_->GetActiveWindow())) == dialog;
                typedAfterBox = dialog->GetPathField()->ReadAllText();
                dialog->CancelAndClose();
            });
        }
        const bool chosen = BrowseForFolder(&path, nullptr, u"Folder");
        Pump();
        EXPECT_EQ(platform::Utf16ToUtf8(shown), out);
        if (c.expected.empty()) {
            EXPECT_FALSE(chosen);
            EXPECT_EQ(platform::Utf16ToUtf8(boxTitle), "Silkenshade 4") << "no message";
            EXPECT_TRUE(chooserStayed);
            EXPECT_EQ(platform::Utf16ToUtf8(typedAfterBox), c.typed);
            // When a path is refused, the caller's path is left as it was passed in.
            EXPECT_EQ(platform::Utf16ToUtf8(path), out);
        } else {
            EXPECT_TRUE(chosen);
            EXPECT_EQ(platform::Utf16ToUtf8(path), c.expected);
        }
    }
    fs::remove_all(base);
}

// Picking another folder in the tree puts its path into the edit box.
TEST_F(StandardControlsTest, ChooserFieldFollowsTheTreeSelection) {
    std::u16string path = u"/";
    std::u16string before, after, expected;
    headless_->Call([&] {
        auto* dialog =
            reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        before = dialog->GetPathField()->ReadAllText();
        CFolderTree* tree = dialog->GetTree();
        // The chooser opened at "/", so the root is the selected item at first.
        TreeItem* root = tree->GetSelectedItem();
        ASSERT_NE(root, nullptr);
        // SelectPath is used only to find the item for /tmp; the selection then goes back to the
        // root, so that the click below is what changes it.
        tree->SelectPath("/tmp");
        TreeItem* tmp = tree->GetSelectedItem();
        tree->SetSelectedItem(root, false, false);
        // A click on the row, as the user picks it.
        tree->EnsureLayout();
        const Rect r = tree->GetWindowRect();
        const int row = tree->RowOf(tmp);
        ASSERT_GE(row, 0);
        int sx = 0, sy = 0;
        tree->GetScrollOffset(&sx, &sy);
        // Window origin plus client offset, 60 px in and 8 px down into the row, less the vertical
        // scroll offset so the point lands on the row as it is shown.
        const Point at{r.left + tree->GetClientRect().left + 60,
                       r.top + tree->GetClientRect().top + tree->Rows()[row].top + 8 - sy};
        SendMouse(platform::NativeEvent::Kind::MouseMove, at);
        SendMouse(platform::NativeEvent::Kind::ButtonDown, at);
        SendMouse(platform::NativeEvent::Kind::ButtonUp, at);
        // The expected text is the tree's own path for that item, which the last check also pins
        // to "/tmp".
        expected = platform::Utf8ToUtf16(tree->PathOf(tmp));
    });
    headless_->Call([&] {
        auto* dialog =
            reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        after = dialog->GetPathField()->ReadAllText();
        dialog->CancelAndClose();
    });
    EXPECT_FALSE(BrowseForFolder(&path, nullptr, u"Folder"));
    EXPECT_EQ(before, u"/");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(platform::Utf16ToUtf8(after), "/tmp");
}

}  // namespace
