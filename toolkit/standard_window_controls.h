// Controls on the window layer's own stand-ins for native controls: the read-only rich text
// view fed from an embedded RTF resource and the progress bar; and the folder chooser, a
// toolkit-drawn modal dialog with a folder tree.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "toolkit/generic_dialog.h"
#include "toolkit/trees.h"
#include "toolkit/value_controls.h"

class CRichEdit : public CGenericControl {
  public:
    CRichEdit(CGenericContainer* parent, const char16_t* text) : CGenericControl(parent, text) {}
    // Remembers the resource and shows it now when the window exists, else when it is made.
    void LoadRtfResource(const std::string& name);
    const std::string& GetResourceName() const { return resource_; }
    const WindowClassSpec* GetWindowClass() const override;
    void CreateControlWindow() override;
    bool PaintsItself() const override { return false; }

  private:
    void ShowResource();
    void SendScrollBarColors();
    std::string resource_;
};

class CGenericProgress : public CGenericControl {
  public:
    CGenericProgress(CGenericContainer* parent, const char16_t* text)
        : CGenericControl(parent, text) {}
    // The full 32-bit range reaches the bar (no 16-bit halves).
    void SetRange(int minimum, int maximum);
    void SetPosition(int position);
    int GetMinimum() const { return minimum_; }
    int GetMaximum() const { return maximum_; }
    int GetPosition() const { return position_; }
    const WindowClassSpec* GetWindowClass() const override;
    void CreateControlWindow() override;
    bool PaintsItself() const override { return false; }

  private:
    int minimum_ = 0, maximum_ = 0, position_ = 0;
};

// The folder tree of the chooser: home, the file system root and mounted volumes, each
// folder's subfolders read when it is opened.
class CFolderTree : public CTreeControl {
  public:
    explicit CFolderTree(CGenericContainer* parent);
    // The roots: (shown name, path) pairs.
    void AddRoot(const std::u16string& name, const std::string& path);
    // Opens the folders down to the path and selects the deepest one found.
    void SelectPath(const std::string& path);
    std::string PathOf(const TreeItem* item) const;
    void OnExpandChanged() override;
    void OnItemDoubleClicked() override;
    void OnSelectionChanged(bool closing) override;
    std::function<void()> on_double_click;
    std::function<void()> on_selection_changed;

  private:
    TreeItem* AddFolder(TreeItem* parent, const std::u16string& name, const std::string& path);
    void LoadChildren(TreeItem* item);
    std::map<const TreeItem*, std::string> paths_;
};

// The folder tree above a "Folder:" edit box and the OK and Cancel buttons. The edit box shows
// the path of the folder selected in the tree, and a path can be typed into it instead: OK takes
// what the box holds, a relative path counting from the selected folder. A path that is not an
// existing folder is named in a message and the dialog stays open.
class CFolderChooserDialog : public CGenericDialog {
  public:
    CFolderChooserDialog(const std::string& start, const std::u16string& title);
    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    bool OnOK() override;
    // The chosen folder (ending in "/"), empty until OK.
    const std::string& GetChosen() const { return chosen_; }
    CFolderTree* GetTree() const { return tree_; }
    CTextBox* GetPathField() const { return path_field_; }

  private:
    // The edit box takes the path of the folder selected in the tree.
    void ShowSelectedPath();
    // The tree, the edit row and the buttons one above the other in the client area.
    void PlaceControls();
    // The folder selected in the tree; empty when none.
    std::string SelectedPath() const;

    std::string start_;
    std::u16string title_;
    std::string chosen_;
    CFolderTree* tree_ = nullptr;
    CFilterLabel* path_label_ = nullptr;
    CTextBox* path_field_ = nullptr;
    // The text last put into the edit box for the selected folder, and that folder's path as
    // the file system spells it (a name that is not valid UTF-8 does not come back from the text).
    std::u16string shown_text_;
    std::string shown_path_;
};

// A path typed into the chooser, made absolute (a relative one counts from `base`) and
// normalised: no "." or ".." parts, no trailing "/" except for the root. Empty for an empty
// text, or for a relative one without a base.
std::string ResolveTypedFolder(const std::string& typed, const std::string& base);
// The message for a typed path that is not an existing folder.
std::u16string NotAFolderText(const std::string& path);

// Asks for a folder. The path comes in as the preselection and goes out as the chosen folder
// with a trailing "/" ("/" itself stays "/"); false (path unchanged) when cancelled.
bool BrowseForFolder(std::u16string* path, CGenericControl* owner, const char16_t* title);
// Replaces the dialog (tests of callers); empty for the real one.
extern std::function<bool(std::u16string* path, CGenericControl* owner, const char16_t* title)>
    g_BrowseForFolder;
// The trailing-separator rule of the chooser's result.
std::string WithTrailingSlash(std::string path);
