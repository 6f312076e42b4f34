#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>

#include "platform/resources/resources.h"
#include "platform/text/utf.h"
#include "platform/ui/standard_controls.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/param_group.h"
#include "toolkit/standard_window_controls.h"

namespace {

namespace fs = std::filesystem;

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
        progress->SetPosition(50000);
        rich->LoadRtfResource("test-note.rtf");
        SetClientSize(300, 200, true);
    }
    CGenericProgress* progress = nullptr;
    CRichEdit* rich = nullptr;
};

class StandardControlsTest : public platform::HeadlessWindowTest {
  protected:
    StandardControlsTest() { g_LastClosedWorkArea.valid = false; }
};

TEST_F(StandardControlsTest, ValuesSetBeforeTheWindowReachItWhenItIsMade) {
    static const char kRtf[] = "{\\rtf1 Hello \\b note\\b0.}";
    static const std::array<platform::resources::Entry, 1> kEntries{
        {{"RTF", -1, "test-note.rtf", reinterpret_cast<const std::uint8_t*>(kRtf),
          reinterpret_cast<const std::uint8_t*>(kRtf) + sizeof(kRtf) - 1}}};
    platform::resources::Register(kEntries);
    ControlsDialog d;
    platform::LResult pos = 0;
    std::u16string text;
    headless_->Call([&] {
        pos = ws_->SendMessage(d.progress->GetWindowHandle(), platform::PBM_GETPOS, 0, 0);
        ws_->SendMessage(d.rich->GetWindowHandle(), platform::WM_COPY, 0, 0);
        ws_->GetClipboardText(&text);
        d.CancelAndClose();
    });
    d.RunModal(nullptr, u"Test", false);
    EXPECT_EQ(pos, 50000);  // the whole 32-bit range, not its low 16 bits
    EXPECT_NE(text.find(u"Hello note."), std::u16string::npos);
}

TEST(FolderChooser, TrailingSlashRule) {
    EXPECT_EQ(WithTrailingSlash("/home/u/Out"), "/home/u/Out/");
    EXPECT_EQ(WithTrailingSlash("/home/u/Out/"), "/home/u/Out/");
    EXPECT_EQ(WithTrailingSlash("/"), "/");
}

TEST_F(StandardControlsTest, ChooserPreselectsThePathAndAnswersTheChosenFolder) {
    // A folder of this run's own: parallel runs share the temporary directory.
    std::string pattern = (fs::temp_directory_path() / "sk-folder-chooser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    fs::create_directories(base / "Out" / "Deep");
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
        preselected = sel != nullptr && sel->name == u"Out";
        if (sel != nullptr)
            for (TreeItem& s : sel->GetParent()->Children()) siblings.push_back(s.name);
        dialog->CloseWithOK();
    });
    EXPECT_TRUE(BrowseForFolder(&path, nullptr, u"Output folder"));
    EXPECT_EQ(title, u"Output folder:");
    EXPECT_TRUE(preselected);
    EXPECT_EQ(siblings, (std::vector<std::u16string>{u"Out"}));  // hidden folders are left out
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
    Rect tree, group, ok, cancel, client;
    headless_->Call([&] {
        auto* dialog =
            reinterpret_cast<CFolderChooserDialog*>(ws_->GetUserData(ws_->GetActiveWindow()));
        tree = dialog->GetTree()->GetWindowRect();
        // The tree's group would take the clicks as well.
        group = static_cast<CGenericControl*>(dialog->GetTree()->GetParent())->GetScreenRect();
        ok = dialog->GetOKButton()->GetScreenRect();
        cancel = dialog->GetCancelButton()->GetScreenRect();
        client = dialog->GetWindowRect();
        dialog->CancelAndClose();
    });
    EXPECT_FALSE(BrowseForFolder(&path, nullptr, u"Folder"));
    EXPECT_GT(tree.Height(), 300);
    EXPECT_GT(tree.Width(), 350);
    for (const Rect& button : {ok, cancel}) {
        EXPECT_GT(button.Width(), 0);
        EXPECT_GE(button.top, tree.bottom) << "a button lies under the tree";
        EXPECT_GE(button.top, group.bottom) << "a button lies under the tree's group";
        EXPECT_LE(button.bottom, client.bottom);
        EXPECT_GE(button.left, client.left);
        EXPECT_LE(button.right, client.right);
    }
}

}  // namespace
