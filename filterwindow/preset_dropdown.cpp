/*
 * Builds a two-level tree of presets (group headers, then their presets) and drives the filter
 * window's preset drop-down with it. Each preset item carries its list index plus one, so
 * PresetOfItem maps a tree item back to the source's preset list. Picking an entry stores its id
 * in the root setting, remembers the entry's id and file, and applies the preset through
 * ApplySessionPreset, which goes through the window's dialog host. FillList rebuilds the tree and
 * reselects the current preset, and it is called again after Save Settings or the Preset Manager
 * change the presets.
 */
#include "filterwindow/preset_dropdown.h"

#include <algorithm>
#include <cwctype>
#include <set>

#include "dialogs/preset_manager_dialog.h"
#include "dialogs/save_dialog.h"
#include "filterwindow/generic_filter_mob.h"
#include "settings/parameter_schema.h"
#include "settings/ui_texts.h"
#include "usage/events.h"

// ---- The tree of presets ----

void BuildPresetTree(CTreeControl* tree, const std::vector<CPreset>& presets, bool groupsSelectable,
                     bool refresh, bool includeGeneric) {
    // A null tree is ignored.
    if (tree == nullptr) return;
    // Selection is cleared before the children go, so it refers to none of the items removed next.
    tree->SetSelectedItem(nullptr, false, false);
    TreeItem* root = tree->GetRoot();
    root->RemoveAllChildren();
    // std::u16string orders by UTF-16 code units; the empty group comes first.
    std::set<std::u16string> groups;
    // The set keeps each group name once, however many presets share it.
    for (const CPreset& preset : presets) groups.insert(preset.GetGroup());
    auto addGroup = [&](const std::u16string& group) {
        TreeItem* item = root->AddChild(group.empty() ? kCustomPresetsGroup : group, 0);
        item->selectable = groupsSelectable;
        // The count already includes this header, so only the first header added gets no
        // separator.
        item->separator = root->GetChildCount() > 1;
        item->SetGroup(true);
        // Every group scans the whole list, so presets keep their list order within the group.
        for (size_t i = 0; i < presets.size(); ++i) {
            if (presets[i].GetGroup() != group) continue;
            // Values start at 1 so that 0 stays free for headers; the preset at index 0 gets value
            // 1.
            TreeItem* child = item->AddChild(presets[i].GetName(), static_cast<int64_t>(i) + 1);
            child->description = presets[i].GetDescription();
        }
    };
    // The erase runs before includeGeneric is tested, so the generic group never comes up again in
    // the set loop; when it is not included, its presets are left out entirely.
    if (groups.erase(kGenericPresetsGroup) != 0 && includeGeneric) addGroup(kGenericPresetsGroup);
    for (const std::u16string& group : groups) addGroup(group);
    // Without refresh the caller must update the layout itself, as FillList does with
    // InvalidateLayout.
    if (refresh) {
        tree->UpdateLayout();
        tree->Invalidate(false, false);
    }
}

const CPreset* PresetOfItem(const TreeItem* item, const std::vector<CPreset>& presets) {
    // Zero (headers) and negative values stand for no preset.
    if (item == nullptr || item->user_value <= 0) return nullptr;
    const auto index = static_cast<uint64_t>(item->user_value - 1);
    // The bounds check turns a stale item from an older list into null; value 3 gives presets[2].
    return index < presets.size() ? &presets[index] : nullptr;
}

// ---- Entries of the list ----

namespace {

// Which ends of a face the corner selection rounds: 1 top left, 2 top right, 3 bottom left,
// 4 bottom right, 5 the left side, 6 the right side, 7 all.
bool RoundedLeft(int corners) {
    // Corner selection 0 rounds neither end.
    return corners == 1 || corners == 3 || corners == 5 || corners == 7;
}
bool RoundedRight(int corners) {
    return corners == 2 || corners == 4 || corners == 6 || corners == 7;
}

// Height in pixels of the name line, used by both Measure and Draw so the two agree.
constexpr int kNameHeight = 20;

bool IsHeader(CTreeControl* tree, const TreeItem* item) {
    // A header is a direct child of the root with value 0, as BuildPresetTree makes it.
    return item->GetParent() == tree->GetRoot() && item->user_value == 0;
}

// The notes' height word-wrapped within the width (on one line when the width is -1).
int NotesHeight(const std::u16string& notes, int width, int* measuredWidth) {
    // w starts as the wrap width and is read back as the measured width.
    int w = width, h = 0;
    CGenericControl::MeasureText(notes, 7, &w, &h, width != -1);
    if (measuredWidth != nullptr) *measuredWidth = w;
    return h;
}

}  // namespace

int CThumbnailDropDown::AdjustForMarker(TreeItem* item, int width, bool widen) const {
    // Without a provider or a marker the width is unchanged; 300 with a marker and widen false
    // gives 288.
    if (provider_ == nullptr || !provider_->HasItemMarker(item)) return width;
    return widen ? width + kMarkerWidth : width - kMarkerWidth;
}

void CThumbnailDropDown::SetListTopMargin() {
    // Nothing happens until the drop-down has its tree.
    if (dropDown_ != nullptr && dropDown_->GetTree() != nullptr)
        dropDown_->GetTree()->SetTopMargin(4);
}

void CThumbnailDropDownItemDrawer::Measure(CTreeControl* tree, TreeItem* item, int available,
                                           int* width, int* height) {
    int w = 0, h = 0;
    // The name is measured on one line, in the header font for headers.
    CGenericControl::MeasureText(item->name, IsHeader(tree, item) ? 9 : 3, &w, &h, false);
    // The height starts with the name line; notes add their height plus a 4-pixel gap.
    int total = kNameHeight;
    if (!item->description.empty()) {
        // A width of -1 is passed through unchanged; otherwise the notes wrap in the width left
        // beside the marker.
        const int wrap = available == -1 ? -1 : owner_->AdjustForMarker(item, available, false);
        int notesWidth = 0;
        total += NotesHeight(item->description, wrap, &notesWidth) + 4;
        // The entry is as wide as the wider of its name and its notes.
        w = std::max(w, notesWidth);
    }
    CThumbnailDropDownDataProvider* provider = owner_->GetProvider();
    if (provider != nullptr && provider->HasItemMarker(item)) {
        w += CThumbnailDropDown::kMarkerWidth;
        total = std::max(total, 8);
    }
    *width = w;
    *height = total;
}

void CThumbnailDropDownItemDrawer::Draw(CTreeControl* tree, TreeItem* item, ControlDraw& draw,
                                        const Rect& r, COLORREF text, COLORREF second,
                                        COLORREF light) {
    (void)second;
    // The notes are measured again at the row's width, with the same 4-pixel gap that Measure
    // adds.
    const int notes =
        item->description.empty() ? 0 : NotesHeight(item->description, r.Width(), nullptr) + 4;
    // The name and notes block is centred: a 60-pixel row with 24 pixels of notes starts 8 pixels
    // below the row's top.
    const int top = r.top + (r.Height() - notes - kNameHeight) / 2;
    // Group headings in a smaller bold face; the notes in the tree's lighter note colour. A
    // name or heading longer than the row ends in an ellipsis (the tree's tip shows it whole).
    const int font = IsHeader(tree, item) ? 9 : 3;
    draw.DrawText(draw.FitText(item->name, font, r.Width()), font,
                  {r.left, top, r.right, top + kNameHeight}, text, 0, false);
    if (notes != 0)
        draw.DrawText(item->description, 7,
                      {r.left, top + kNameHeight, r.right, top + kNameHeight + notes}, light, 0,
                      true);
}

void CThumbnailDropDownItemDrawer::ResetCache() {
    // Only counter is reset; cachedWidths keep their values.
    owner_->counter = 0;
}

// ---- The preset drop-down ----

CFilterPresetDropDown::CFilterPresetDropDown(CGenericContainer* parent, const char16_t* caption,
                                             CSDKValue* entry, CGenericDialog* owning)
    : CComboDropDown(parent, caption, owning),
      CValueHolder(entry, 0),
      CThumbnailDropDown(this, this) {
    // The drop-down places its field parts itself; the row's layout leaves them alone.
    for (CGenericControl* part : {static_cast<CGenericControl*>(GetArrowButton()),
                                  static_cast<CGenericControl*>(GetSelectionButton()),
                                  static_cast<CGenericControl*>(GetCaptionLabel())}) {
        // Parts that were not made are skipped.
        if (part == nullptr) continue;
        part->SetHAlign(99);
        part->SetVAlign(99);
    }
}

const std::vector<CPreset>* CFilterPresetDropDown::Presets() const {
    // Without a source there is no list; tree items refer into this list by index.
    return source_ != nullptr ? &source_->Presets().GetPresets() : nullptr;
}

const CPreset* CFilterPresetDropDown::GetSelectedPreset() const {
    const std::vector<CPreset>* presets = Presets();
    CGenericDropDownTreeControl* tree = GetTree();
    if (presets == nullptr || tree == nullptr) return nullptr;
    // The selected item's value is mapped back to its preset, so a header or nothing gives null.
    return PresetOfItem(tree->GetSelectedItem(), *presets);
}

const CPreset* CFilterPresetDropDown::CurrentPreset() const {
    const std::vector<CPreset>* presets = Presets();
    const CSDKValue* entry = GetEntry();
    if (presets == nullptr || entry == nullptr) return nullptr;
    // The setting's value is narrowed to 32 bits and sign-extended, matching the int32_t id that
    // OnItemSelected stores.
    const int64_t id = static_cast<int32_t>(entry->GetValue());
    const CPreset* first = nullptr;
    for (const CPreset& preset : *presets) {
        if (preset.GetId() != id) continue;
        // The picked entry wins only while its id is still the setting's and its file matches;
        // otherwise the first preset with the id is used.
        if (id == pickedId_ && preset.GetFilePath() == pickedFile_) return &preset;
        if (first == nullptr) first = &preset;
    }
    return first;
}

bool CFilterPresetDropDown::MatchCurrentPreset(const std::function<bool(const CPreset&)>& matches) {
    const CPreset* current = CurrentPreset();
    if (current == nullptr) return false;
    // The current preset is tried before any other with its id.
    if (matches(*current)) return true;
    for (const CPreset& preset : *Presets()) {
        if (&preset == current || preset.GetId() != current->GetId() || !matches(preset)) continue;
        // Recording the accepted preset as picked makes CurrentPreset return it from then on.
        pickedId_ = preset.GetId();
        pickedFile_ = preset.GetFilePath();
        return true;
    }
    return false;
}

void CFilterPresetDropDown::SetButtonStyles(int style) {
    if (GetArrowButton() != nullptr) GetArrowButton()->SetStyle(style);
    if (GetSelectionButton() != nullptr) GetSelectionButton()->SetStyle(style);
}

void CFilterPresetDropDown::SetCaptionFontId(int id) {
    if (GetCaptionLabel() != nullptr) GetCaptionLabel()->SetFontId(id);
}

void CFilterPresetDropDown::SetFontId(int id) {
    // The field's button follows the drop-down's font.
    CComboDropDown::SetFontId(id);
    if (GetSelectionButton() != nullptr) GetSelectionButton()->SetFontId(id);
}

void CFilterPresetDropDown::OnListCreated(CFilterParamGroup* group) {
    CComboDropDown::OnListCreated(group);
    // The margin is set after the base has made the list.
    SetListTopMargin();
}

void CFilterPresetDropDown::FillList() {
    if (CGenericDropDownTreeControl* tree = GetTree()) {
        TreeItem* root = tree->GetRoot();
        // Rebuilding reopens every group, so the closed ones are remembered by their shown name;
        // the empty group is therefore matched as "Custom Presets".
        std::vector<std::u16string> closed;
        for (TreeItem& group : root->Children())
            if (!group.IsExpanded()) closed.push_back(group.name);
        static const std::vector<CPreset> kNone;
        // Without a source the empty list still clears the tree.
        const std::vector<CPreset>& presets = Presets() ? *Presets() : kNone;
        BuildPresetTree(tree, presets, false, false, true);
        for (TreeItem& group : root->Children())
            if (std::find(closed.begin(), closed.end(), group.name) != closed.end())
                group.SetGroup(false);
        // The rebuilt items are new, so each one, the root included, is given this drop-down's
        // drawer again.
        root->drawer = GetDrawer();
        for (TreeItem& group : root->Children()) {
            group.drawer = GetDrawer();
            for (TreeItem& item : group.Children()) item.drawer = GetDrawer();
        }
        tree->InvalidateLayout();
        TreeItem* found = nullptr;
        // The entry of the current preset itself: another may share its id.
        if (const CPreset* current = CurrentPreset()) {
            // The pointer difference gives the current preset's index; presets[4] is looked for as
            // value 5.
            const auto value = static_cast<int64_t>(current - presets.data()) + 1;
            for (TreeItem& group : root->Children())
                for (TreeItem& item : group.Children())
                    if (found == nullptr && item.user_value == value) found = &item;
        }
        // When no entry is found, the selection is cleared.
        tree->SetSelectedItem(found, false, false);
        // An open list is placed again, since the rebuilt entries can change its size.
        if (IsListOpen()) PlaceList(true, false);
    }
    // The field text is refreshed even without a tree.
    ShowSelectionText();
}

void CFilterPresetDropDown::SetRect(const Rect& r) {
    CComboDropDown::SetRect(r);
    // A new size changes the width left for the name, so the text is fitted again.
    ShowSelectionText();
}

void CFilterPresetDropDown::ShowSelectionText() {
    CSelectionButton* field = GetSelectionButton();
    if (field == nullptr) return;
    // Updating first makes the text the untrimmed name rather than an earlier ellipsis.
    field->UpdateText();
    // A name wider than the field is cut with an ellipsis; the tooltip then shows it whole.
    const std::u16string full = field->GetText();
    const bool capitals = field->GetStyle() == 4;  // that face shows its text in capitals
    // Widths are measured in capitals when the face shows capitals, so the fit matches what is
    // drawn.
    auto width = [&](std::u16string text) {
        if (capitals)
            for (char16_t& c : text) c = static_cast<char16_t>(std::towupper(c));
        int w = 0, h = 0;
        CGenericControl::MeasureText(text, field->GetFontId(), &w, &h, false);
        return w;
    };
    const Rect r = GetFieldRect();
    const int p = field->GetPadding();
    const int corners = field->GetCornerSelection();
    // Rounded ends take space from the text: with a field 32 high and padding 3, each rounded end
    // takes (26 / 2) − 3 = 10 pixels.
    const int inset = corners != 0 ? std::max(0, (r.Height() - 2 * p) / 2 - 3) : 0;
    // Corner selection 5 takes only the left inset: available = width − 6 − 10.
    const int available = r.Width() - 2 * p - (RoundedLeft(corners) ? inset : 0) -
                          (RoundedRight(corners) ? inset : 0);
    std::u16string text = full;
    // With no room at all the text is left whole.
    if (available > 0 && width(text) > available) {
        // At least 3 code units are kept; a high surrogate left at the end is dropped too, so no
        // surrogate pair is split.
        while (text.size() > 3 && width(text + u"\u2026") > available) {
            text.pop_back();
            if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
        }
        text += u"\u2026";
        field->SetText(text.c_str());
    }
    // The tip stays empty when the text fitted; otherwise it is the full text without its first
    // two code units.
    const std::u16string tip = text != full ? full.substr(std::min<size_t>(2, full.size())) : u"";
    // The tooltip is set only when it changes.
    if (field->GetTooltipText({}) != tip) field->SetTooltipText(tip.c_str());
}

void CFilterPresetDropDown::OnItemSelected(TreeItem* item, bool closing) {
    const std::vector<CPreset>* presets = Presets();
    const CPreset* preset = presets != nullptr ? PresetOfItem(item, *presets) : nullptr;
    // Returning before the base handles the pick means a header pick changes nothing.
    if (preset == nullptr) return;  // a group heading, or nothing
    CComboDropDown::OnItemSelected(item, closing);
    // The id is narrowed to 32 bits to fit the setting.
    const auto id = static_cast<int32_t>(preset->GetId());
    // The picked entry's own values, not those of the first preset with its id.
    pickedId_ = id;
    pickedFile_ = preset->GetFilePath();
    if (CSDKValue* entry = GetEntry()) entry->SetValue(id);
    CGenericDialog* window = GetOwningDialog();
    // The preset object itself is applied, so the picked entry's values are used even when others
    // share its id.
    ApplySessionPreset(window, *preset);
    CValueHolder::SyncValue();
    // Records the preset's values as one history step and refilters the preview; the refill
    // that follows may rebuild the list, so the item is not used after this.
    if (window != nullptr) window->RefreshValues();
}

int64_t CFilterPresetDropDown::GetItemId(TreeItem* item) {
    const std::vector<CPreset>* presets = Presets();
    const CPreset* preset = presets != nullptr ? PresetOfItem(item, *presets) : nullptr;
    // Headers and stale items give 0.
    return preset != nullptr ? preset->GetId() : 0;
}

std::u16string CFilterPresetDropDown::GetItemName(TreeItem* item) {
    const std::vector<CPreset>* presets = Presets();
    const CPreset* preset = presets != nullptr ? PresetOfItem(item, *presets) : nullptr;
    // Headers and stale items give an empty name.
    return preset != nullptr ? preset->GetName() : std::u16string();
}

// ---- The enhancement preset drop-down ----

std::int32_t CFilterEnhPresetDropDown::SyncValue() {
    const std::int32_t value = GetValue();
    // A disabled box or the value 0 applies nothing; the base SyncValue still runs.
    if (IsEnabled() && value != 0) {
        CGenericDialog* window = GetDialog();
        ApplySessionPreset(window, value);
        // The window is told its values changed after the preset was applied by id.
        if (window != nullptr) window->OnValuesChanged(nullptr, 0, false);
    }
    return CFilterDropDown::SyncValue();
}

// ---- Manage Presets ----

void CManagePresetsButton::OnClick(Point point) {
    // Only a filter window runs the manager; dropDown_ is read at click time, so a drop-down
    // stored after this button was made is seen.
    if (auto* window = dynamic_cast<CGenericFilterMob*>(GetDialog()))
        RunPresetManager(*window, dropDown_ != nullptr ? *dropDown_ : nullptr);
    // The base click handling runs whether or not the manager ran.
    CPushButton::OnClick(point);
}

// ---- Applying presets and the preset dialogs ----

namespace {

// Makes the id current and lets `apply` apply the values through the window's dialog host.
template <class Apply>
bool ApplyToSession(CGenericDialog* window, int64_t id, Apply apply) {
    auto* mob = dynamic_cast<CGenericFilterMob*>(window);
    sk::DialogHost* host = mob != nullptr ? mob->Host().GetDialogHost() : nullptr;
    // A window that is not a filter window, or one without a dialog host, gives false and changes
    // nothing.
    if (host == nullptr) return false;
    if (CSDKValue* root = mob->Host().GetSession().GetValueList()->Find(kRootParameterId))
        root->ValueSlot(-1) = static_cast<int32_t>(id);
    const bool applied = apply(*host);
    // The bound controls show the preset's values at their next paint.
    mob->RefreshBoundControls();
    return applied;
}

}  // namespace

bool ApplySessionPreset(CGenericDialog* window, int64_t id) {
    // The host's own result is returned, so an unknown id gives false.
    return ApplyToSession(window, id,
                          [id](sk::DialogHost& host) { return host.ApplyPresetById(id); });
}

bool ApplySessionPreset(CGenericDialog* window, const CPreset& preset) {
    return ApplyToSession(window, preset.GetId(), [&preset](sk::DialogHost& host) {
        host.ApplyPreset(preset);
        // The host's ApplyPreset returns no result here, so any window with a host gives true.
        return true;
    });
}

namespace {

void ReportDialogUsage(CFilterWindowHost& host, UsageEvent event, const char16_t* name, bool ok) {
    // The event is sent only if the host's usage level allows it.
    if (UsageEventAllowed(event, host.UsageLevel()))
        host.ReportUsageEvent(name, {{u"dlg", ok ? u"ok" : u"cncl"}});
}

}  // namespace

bool RunSaveSettings(CGenericFilterMob& window, CFilterPresetDropDown* dropDown) {
    sk::DialogHost* host = window.Host().GetDialogHost();
    // Without a drop-down or a host no dialog is shown.
    if (dropDown == nullptr || host == nullptr) return false;
    sk::CSaveParameterDialog dialog(*host, window.Host().GetApplicationObject());
    if (const CPreset* preset = dropDown->GetSelectedPreset()) {
        // A factory preset seeds only its name; the group and notes start blank.
        if (preset->IsFactory())
            dialog.SetInitialTexts(preset->GetName(), u"", u"");
        else
            dialog.SetInitialTexts(preset->GetName(), preset->GetGroup(), preset->GetDescription());
    }
    const bool ok = dialog.Run(&window);
    // The dialog made the new preset current: the refill selects it.
    if (ok) dropDown->FillList();
    // Usage is reported for both OK and Cancel.
    ReportDialogUsage(window.Host(), UsageEvent::SaveSettings, u"sk_pr_sv", ok);
    return ok;
}

bool RunPresetManager(CGenericFilterMob& window, CFilterPresetDropDown* dropDown) {
    sk::DialogHost* host = window.Host().GetDialogHost();
    if (host == nullptr) return false;
    CSDKValueDataList before;
    // The values are copied before the dialog so that changes it makes can be detected after it
    // closes.
    before.AssignFromValueList(*window.Host().GetSession().GetValueList());
    bool ok = false;
    {
        sk::CPresetManagerDialog dialog(*host, window.Host().GetApplicationObject());
        // A renamed or deleted preset shows in the field at once, not only once the manager
        // closes.
        if (dropDown != nullptr) dialog.SetPresetsChanged([dropDown] { dropDown->FillList(); });
        ok = dialog.Run(&window);
    }
    ReportDialogUsage(window.Host(), UsageEvent::PresetManager, u"sk_pr_mn", ok);
    // Renames, deletes and a new location reloaded the preset list: the old entries are gone.
    if (dropDown != nullptr) dropDown->FillList();
    // A new location may have applied "Default": the window takes the values over as a change.
    CSDKValueDataList after;
    after.AssignFromValueList(*window.Host().GetSession().GetValueList());
    // A change in count counts as changed; otherwise the values are compared pair by pair,
    // stopping at the first difference.
    bool changed = before.size() != after.size();
    for (size_t i = 0; !changed && i < before.size(); ++i)
        changed = !CSDKValueData::EqualValues(before[i], after[i]);
    if (changed) {
        // Controls are refreshed before RefreshValues takes the new values over.
        window.RefreshBoundControls();
        window.RefreshValues();
    }
    return ok;
}

CFilterPresetDropDown* AddPresetDropDown(CFilterParamGroup* row, CSDKValue* root,
                                         CGenericDialog* window, sk::DialogHost* source) {
    std::u16string caption = g_UiTexts(109);
    // The caption is shown in capitals.
    for (char16_t& c : caption) c = static_cast<char16_t>(std::towupper(c));
    auto* dropDown = new CFilterPresetDropDown(row, caption.c_str(), root, window);
    dropDown->SetPresetSource(source);
    // At least 40, and never narrower than the caption in the label's font.
    int captionWidth = 0, captionHeight = 0;
    CGenericControl::MeasureText(caption, 0, &captionWidth, &captionHeight, false);
    // A caption 30 pixels wide gives 40; one 50 wide gives 54.
    dropDown->SetCaptionWidth(std::max(40, captionWidth + 4));
    dropDown->SetButtonStyles(4);
    dropDown->SetHeight(32);
    dropDown->SetPadding(3);
    dropDown->SetInset(0);
    dropDown->SetHAlign(1);
    dropDown->SetVAlign(3);
    dropDown->SetTextAlignment(0);
    dropDown->SetFontId(7);
    dropDown->SetListWidth(300);
    dropDown->SetLeftMargin(20);
    dropDown->SetWidth(215);
    if (CSelectionButton* field = dropDown->GetSelectionButton()) {
        field->SetValueText(g_UiTexts(283));
        // The field rounds its left side and the arrow its right side, so the pair reads as one
        // rounded shape.
        field->SetCornerSelection(5);
    }
    if (CMenuButton* arrow = dropDown->GetArrowButton()) arrow->SetCornerSelection(6);
    return static_cast<CFilterPresetDropDown*>(row->AddChildOrDelete(dropDown));
}
