/*
 * Hosts three groups of controls. The rich text view and the progress bar store their settings in
 * fields and send them to the platform window once it exists, so they may be set before the window
 * is made. The folder tree keeps a path for each item and reads a folder's subfolders only when it
 * is opened; a placeholder child gives an unread folder its expand arrow. The chooser dialog puts
 * that tree above a path box and checks on OK that the box names an existing folder before it
 * closes. BrowseForFolder runs the dialog unless a replacement function is set.
 */
#include "toolkit/standard_window_controls.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/resources/resources.h"
#include "platform/text/utf.h"
#include "platform/ui/message_box.h"
#include "platform/ui/standard_controls.h"
#include "toolkit/components.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/param_group.h"
#include "toolkit/popup_theme.h"

namespace fs = std::filesystem;

// ---- Rich text ----

const WindowClassSpec* CRichEdit::GetWindowClass() const {
    constexpr std::uint32_t kVScroll = 0x00200000;
    static const WindowClassSpec request{
        u"RICHEDIT50W", platform::ES_MULTILINE | platform::ES_READONLY | kVScroll, 0};
    return &request;
}

// Only the name is stored, so a later CreateControlWindow can show the same resource again.
void CRichEdit::LoadRtfResource(const std::string& name) {
    resource_ = name;
    if (HasWindow()) ShowResource();
}

void CRichEdit::CreateControlWindow() {
    CGenericControl::CreateControlWindow();
    if (!HasWindow()) return;
    // The colours are sent before the text so the first paint already uses them.
    SendScrollBarColors();
    if (!resource_.empty()) ShowResource();
}

void CRichEdit::SendScrollBarColors() {
    // The view's scroll bar in the colours the toolkit's own scroll bars take in this theme
    // (a draw for this control reads the theme; it paints nothing here).
    const WinControlDC draw(this, nullptr);
    const CScrollBar::Colors own = CScrollBar::ColorsIn(draw);
    platform::ScrollBarColors colors;
    colors.background = ControlDraw::ToRgb(own.ground);
    colors.face = ControlDraw::ToRgb(own.face);
    colors.pressed = ControlDraw::ToRgb(own.pressed);
    Ui()->SendMessage(GetWindowHandle(), platform::EM_SETSCROLLBARCOLORS, 0,
                      reinterpret_cast<platform::LParam>(&colors));
}

void CRichEdit::ShowResource() {
    if (Ui() == nullptr || !HasWindow()) return;
    const auto bytes = platform::resources::Find("RTF", resource_);
    if (bytes.empty()) return;  // a missing resource leaves the view empty
    // The bytes are copied into a std::string because that is what the load message is handed by
    // address.
    const std::string rtf(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const platform::Hwnd view = GetWindowHandle();
    Ui()->SendMessage(view, platform::EM_LOADRTF, 0, reinterpret_cast<platform::LParam>(&rtf));
    // The whole text indented by 128 twips on both sides, shown at three quarters of its size.
    Ui()->SendMessage(view, platform::EM_SETSEL, 0, -1);
    platform::ParaFormat format;
    format.mask = platform::PFM_STARTINDENT | platform::PFM_RIGHTINDENT;
    format.start_indent = 128;
    format.right_indent = 128;
    Ui()->SendMessage(view, platform::EM_SETPARAFORMAT, 0,
                      reinterpret_cast<platform::LParam>(&format));
    Ui()->SendMessage(view, platform::EM_SETSEL, 0, 0);
    Ui()->SendMessage(view, platform::EM_SETZOOM, 3, 4);
}

// ---- Progress ----

const WindowClassSpec* CGenericProgress::GetWindowClass() const {
    static const WindowClassSpec request{u"msctls_progress32", 0, 0};
    return &request;
}

void CGenericProgress::SetRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    // The values are stored first, so CreateControlWindow can replay them when the call comes
    // before the window exists.
    if (HasWindow() && Ui())
        Ui()->SendMessage(GetWindowHandle(), platform::PBM_SETRANGE32,
                          static_cast<platform::WParam>(minimum), maximum);
}

void CGenericProgress::SetPosition(int position) {
    position_ = position;
    if (HasWindow() && Ui())
        Ui()->SendMessage(GetWindowHandle(), platform::PBM_SETPOS,
                          static_cast<platform::WParam>(position), 0);
}

// Replays the stored range, then the position, because the position is read against the range.
void CGenericProgress::CreateControlWindow() {
    CGenericControl::CreateControlWindow();
    if (!HasWindow()) return;
    SetRange(minimum_, maximum_);
    SetPosition(position_);
}

// ---- Folder tree ----

namespace {

bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The visible subfolders of a folder, sorted by name; unreadable folders have none.
std::vector<fs::path> Subfolders(const std::string& path, bool first_only) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (!IsFolder(p)) continue;
        out.push_back(p);
        if (first_only) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Mount points of removable and extra volumes, from the kernel's mount table.
std::vector<std::string> MountedVolumes() {
    std::vector<std::string> out;
    // A missing or unreadable mount table gives an empty list. Only the second field of each line,
    // the mount point, is checked against the three prefixes.
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, where;
        fields >> device >> where;
        if (where.rfind("/media/", 0) == 0 || where.rfind("/mnt/", 0) == 0 ||
            where.rfind("/run/media/", 0) == 0)
            out.push_back(where);
    }
    return out;
}

constexpr std::int64_t kPlaceholder = -1;

}  // namespace

std::string WithTrailingSlash(std::string path) {
    // An empty path becomes "/", so "/" stays "/" and "/a" becomes "/a/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

CFolderTree::CFolderTree(CGenericContainer* parent) : CTreeControl(parent, u" ", true, false) {}

TreeItem* CFolderTree::AddFolder(TreeItem* parent, const std::u16string& name,
                                 const std::string& path) {
    TreeItem* item = parent->AddChild(name, 0);
    // paths_ is keyed by the item's address, so an item removed from the tree keeps a stale entry
    // here.
    paths_[item] = path;
    // A folder with subfolders shows its arrow: a placeholder child stands in for them.
    if (!Subfolders(path, true).empty()) item->AddChild(u"", kPlaceholder);
    return item;
}

void CFolderTree::AddRoot(const std::u16string& name, const std::string& path) {
    AddFolder(GetRoot(), name, path);
}

std::string CFolderTree::PathOf(const TreeItem* item) const {
    auto it = paths_.find(item);
    return it == paths_.end() ? std::string() : it->second;
}

void CFolderTree::LoadChildren(TreeItem* item) {
    TreeItem* first = item->ChildAt(0);
    // Runs once per folder. After the placeholder is replaced, the first child is a real folder
    // and later calls return here. A folder without children also returns.
    if (first == nullptr || first->user_value != kPlaceholder) return;
    item->RemoveAllChildren();
    const std::string path = PathOf(item);
    for (const fs::path& sub : Subfolders(path, false))
        AddFolder(item, platform::Utf8ToUtf16(sub.filename().string()), sub.string());
}

void CFolderTree::OnExpandChanged() {
    // Each expanded row is loaded, not only the one just toggled. LoadChildren does nothing for
    // rows that are already loaded, and the layout is rebuilt because loading can add rows.
    for (const Row& row : Rows())
        if (row.item->IsExpanded()) LoadChildren(row.item);
    InvalidateLayout();
}

void CFolderTree::OnItemDoubleClicked() {
    if (on_double_click) on_double_click();
}

void CFolderTree::OnSelectionChanged(bool) {
    if (on_selection_changed) on_selection_changed();
}

void CFolderTree::SelectPath(const std::string& wanted) {
    if (wanted.empty()) return;
    // A trailing slash on both sides makes prefix tests match whole folder names only:
    // "/home/ann/" is not a prefix of "/home/anna/".
    const std::string target = WithTrailingSlash(wanted);
    // The root whose path is the longest prefix of the target.
    TreeItem* best = nullptr;
    std::size_t best_length = 0;
    for (TreeItem& root : GetRoot()->Children()) {
        const std::string p = WithTrailingSlash(PathOf(&root));
        // Longest prefix wins. For the target "/home/u/docs/" and the roots "/" (1) and "/home/u/"
        // (8), Home is chosen; on equal lengths the later root wins.
        if (target.rfind(p, 0) == 0 && p.size() >= best_length) {
            best = &root;
            best_length = p.size();
        }
    }
    TreeItem* at = best;
    // Goes down one level per pass, loading each folder's children on the way. It stops at the
    // target, or at the deepest folder found when no child prefixes the target; that folder is the
    // one selected.
    while (at != nullptr && WithTrailingSlash(PathOf(at)) != target) {
        LoadChildren(at);
        at->SetGroup(true);
        TreeItem* next = nullptr;
        for (TreeItem& child : at->Children()) {
            const std::string p = WithTrailingSlash(PathOf(&child));
            // Children with no recorded path are skipped: WithTrailingSlash would turn their empty
            // path into "/", which prefixes every absolute target.
            if (!PathOf(&child).empty() && target.rfind(p, 0) == 0) next = &child;
        }
        if (next == nullptr) break;
        at = next;
    }
    if (at != nullptr) {
        SetSelectedItem(at, false, false);
        EnsureLayout();
        EnsureVisible(at);
    }
}

// ---- Chooser dialog ----

namespace {

constexpr int kPathRowHeight = 24;  // the edit box's row, in units
constexpr int kPathLabelWidth = 50;
constexpr int kGap = 8;

}  // namespace

std::string ResolveTypedFolder(const std::string& typed, const std::string& base) {
    if (typed.empty()) return {};
    fs::path p(typed);
    // A relative text with no base cannot be resolved and returns empty; OnOK then names the typed
    // text in its message.
    if (p.is_relative()) {
        if (base.empty()) return {};
        p = fs::path(base) / p;
    }
    // With the base "/home/u/docs" and the text "../x", the joined "/home/u/docs/../x" normalises
    // to "/home/u/x". "/a/b/" loses its slash, but "/" is kept by the size check.
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::u16string NotAFolderText(const std::string& path) {
    std::u16string text(1, u'\u201C');
    text.append(platform::Utf8ToUtf16(path));
    text.append(
        u"\u201D is not an existing folder. Type the path of a folder, or pick one in "
        u"the tree.");
    return text;
}

CFolderChooserDialog::CFolderChooserDialog(const std::string& start, const std::u16string& title)
    : CGenericDialog(nullptr), start_(start), title_(title) {}

void CFolderChooserDialog::CreateContent() {
    CreateRootGroup();
    CFilterParamGroup* group = GetRootGroup()->AddGroup(u"");
    group->SetDirection(2);
    group->SetDrawsPanel(false);
    group->SetBottomMargin(48);
    auto* tree = new CFolderTree(group);
    // Each result is checked for null before use; the rest of the dialog handles a missing tree.
    tree_ = static_cast<CFolderTree*>(group->AddChildOrDelete(tree));
    if (tree_ != nullptr) {
        tree_->SetHAlign(4);
        tree_->SetVAlign(4);
        tree_->SetInset(10);
        // Home is a root only when HOME is set and names an existing folder. "/" is always added.
        // Each volume is shown under its last path component.
        if (const char* home = std::getenv("HOME"); home != nullptr && IsFolder(home))
            tree_->AddRoot(u"Home", home);
        tree_->AddRoot(u"/", "/");
        for (const std::string& volume : MountedVolumes())
            if (IsFolder(volume))
                tree_->AddRoot(platform::Utf8ToUtf16(fs::path(volume).filename().string()), volume);
        // Keeps the box showing the selected folder while the user moves through the tree.
        tree_->on_selection_changed = [this] { ShowSelectedPath(); };
    }
    // The edit row below the tree: placed by PlaceControls, not by the group's layout.
    auto* label = new CFilterLabel(group, u"Folder:");
    label->SetMultiLine(false);
    label->SetHAlign(99);
    label->SetVAlign(99);
    path_label_ = static_cast<CFilterLabel*>(group->AddChildOrDelete(label));
    auto* field = new CTextBox(group, u"");
    field->SetMultiLine(false);
    field->SetHAlign(99);
    field->SetVAlign(99);
    path_field_ = static_cast<CTextBox*>(group->AddChildOrDelete(field));
    AddOKButton();
    AddCancelButton();
}

void CFolderChooserDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(420, 460, true);
    // PlaceControls must follow the layout, because it moves the tree and the path row after the
    // group has placed them.
    LayoutDialog(2, 0, nullptr, false);
    PlaceControls();
    if (tree_ != nullptr) {
        // Runs after the windows exist so the opened folders and the selection can be scrolled
        // into view; the box is then filled from whatever was selected.
        tree_->SelectPath(start_);
        ShowSelectedPath();
    }
}

void CFolderChooserDialog::PlaceControls() {
    if (tree_ == nullptr) return;
    // The tree fills the dialog down to the edit row, and the row ends above the band of the
    // buttons: neither may lie over a button (a click on OK would land on them instead).
    int top = GetSizeRect().bottom;
    // Buttons with zero height are not counted. Take a client bottom of 460 and an OK top of 420:
    // then row_bottom is 412 and row_top is 388.
    for (CGenericControl* button : {static_cast<CGenericControl*>(GetOKButton()),
                                    static_cast<CGenericControl*>(GetCancelButton())})
        if (button != nullptr && button->GetRect().Height() > 0)
            top = std::min(top, button->GetRect().top);
    const int row_bottom = top - kGap;
    const int row_top = row_bottom - kPathRowHeight;
    const Rect tree_rect = tree_->GetRect();
    if (path_label_ != nullptr)
        path_label_->SetRect(
            {tree_rect.left, row_top, tree_rect.left + kPathLabelWidth, row_bottom});
    if (path_field_ != nullptr)
        path_field_->SetRect(
            {tree_rect.left + kPathLabelWidth, row_top, tree_rect.right, row_bottom});
    // The tree and its group both end above the row: either would take the row's clicks.
    for (CGenericControl* c : {static_cast<CGenericControl*>(tree_->GetParent()),
                               static_cast<CGenericControl*>(tree_)}) {
        if (c == nullptr || c == this) continue;
        Rect r = c->GetRect();
        // In the example above the tree ends at 380, above the row, while its group ends at 412
        // and so contains the row but not the buttons.
        const int limit = c == tree_ ? row_top - kGap : top - kGap;
        if (r.bottom > limit) {
            r.bottom = limit;
            c->SetRect(r);
        }
    }
}

std::string CFolderChooserDialog::SelectedPath() const {
    TreeItem* item = tree_ ? tree_->GetSelectedItem() : nullptr;
    return item ? tree_->PathOf(item) : std::string();
}

void CFolderChooserDialog::ShowSelectedPath() {
    if (path_field_ == nullptr) return;
    shown_path_ = SelectedPath();
    shown_text_ = platform::Utf8ToUtf16(shown_path_);
    // The caret at the end: a long path shows its last folders, the one selected.
    path_field_->SetTextCaretAtEnd(shown_text_);
}

bool CFolderChooserDialog::OnOK() {
    const std::u16string text = path_field_ ? path_field_->ReadAllText() : std::u16string();
    std::string path;
    // An untouched box means the tree's folder. shown_path_ is used ahead of converting the text
    // back, so a name that is not valid UTF-8 is not garbled.
    if (text.empty() || text == shown_text_) {
        // The folder picked in the tree, by its own spelling.
        path = shown_path_.empty() ? SelectedPath() : shown_path_;
        if (path.empty()) return false;  // nothing chosen yet: the dialog stays
    } else {
        // A typed relative path counts from the selected folder, or from the start folder when
        // nothing is selected.
        const std::string base = SelectedPath().empty() ? start_ : SelectedPath();
        path = ResolveTypedFolder(platform::Utf16ToUtf8(text), base);
    }
    if (!IsFolder(path)) {
        // Named, and the dialog stays open with the keyboard in the box to mend the path.
        const std::string named = path.empty() ? platform::Utf16ToUtf8(text) : path;
        if (platform::WindowSystem* ui = Ui()) {
            ApplyThemeToPopups(this);
            platform::MessageBox(*ui, GetDialogWindow(), NotAFolderText(named), u"Silkenshade 4",
                                 platform::MB_OK | platform::MB_ICONWARNING);
        }
        if (path_field_ != nullptr) path_field_->SetFocus();
        return false;
    }
    // Returning through the base OnOK closes the dialog; every failure path above returns false
    // and leaves it open.
    chosen_ = WithTrailingSlash(path);
    return CGenericDialog::OnOK();
}

std::function<bool(std::u16string*, CGenericControl*, const char16_t*)> g_BrowseForFolder;

bool BrowseForFolder(std::u16string* path, CGenericControl* owner, const char16_t* title) {
    if (path == nullptr) return false;
    // When the hook is set it replaces the whole dialog, including the caption built below.
    if (g_BrowseForFolder) return g_BrowseForFolder(path, owner, title);
    const std::u16string caption =
        title != nullptr && title[0] != 0 ? std::u16string(title) + u":" : std::u16string();
    CFolderChooserDialog dialog(platform::Utf16ToUtf8(*path), caption);
    if (!dialog.RunModal(owner, caption.empty() ? nullptr : caption.c_str(), false)) return false;
    // An OK with an empty result also counts as cancelled and leaves *path unchanged.
    if (dialog.GetChosen().empty()) return false;
    *path = platform::Utf8ToUtf16(dialog.GetChosen());
    return true;
}
