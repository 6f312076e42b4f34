/*
 * Builds the undo/redo drop-down's list from the session's history and draws its multi-group rows.
 * DescribeHistory turns each history state into an entry: DescribePreset names it after a preset
 * if it can, and otherwise DescribeChanges groups the state's changes by group name, with before
 * and after texts from HistoryValueText. FillList rebuilds the tree from these entries, links
 * multi-group entries to the drawer and selects the item whose value is the current index + 1.
 * Choosing an item calls SelectHistoryState with value − 1. HistoryChanged refills the list when
 * it is open, or flags a refill when the history changes while ShowList is opening it.
 */
#include "filterwindow/history_list.h"

#include <algorithm>
#include <string>

#include "filterwindow/filter_mob.h"
#include "settings/presets.h"
#include "settings/ui_texts.h"

namespace {

std::u16string Decimal(int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// A previous value is kept as the 32 bits of the value in a 64-bit word.
int32_t PreviousValue(const HistoryChange& c) {
    // Only the low 32 bits are taken and read as signed, so a stored 0xFFFFFFFF reads as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(c.previousValue));
}

const uint64_t kPresetKey = ParamIdOf("stvS");

// The entry of a state that chose an existing preset; false when it chose none.
bool DescribePreset(const CHistoryEntry& state, const PresetLookup& findPreset,
                    HistoryListEntry* out) {
    // Without a lookup, no state is named after a preset.
    if (!findPreset) return false;
    for (const HistoryChange& c : state.changes) {
        if (c.newValue.key != kPresetKey) continue;
        // The first preset-key change whose id resolves names the entry; the state's other changes
        // are then not described.
        if (const CPreset* preset = findPreset(c.newValue.GetValue())) {
            out->name = g_UiTexts(109);
            out->description = preset->GetName();
            return true;
        }
    }
    return false;
}

void DescribeChanges(const CHistoryEntry& state, const CSDKValueList& schema,
                     HistoryListEntry* out) {
    // Group name -> lines, in the order of the names' 16-bit units.
    std::map<std::u16string, std::vector<std::u16string>> groups;
    for (const HistoryChange& c : state.changes) {
        // The preset key is left out, so a state whose only change is an unresolved preset leaves
        // groups empty and takes the multi-group branch with no lines.
        if (c.newValue.key == kPresetKey) continue;
        const uint64_t key = c.newValue.key;
        // A change without a group name forms a group of its own under the setting's name; each
        // line reads name, separator, previous value, separator, new value.
        groups[c.groupName.empty() ? c.name : c.groupName].push_back(
            c.name + g_UiTexts(110) + HistoryValueText(schema, key, PreviousValue(c)) +
            g_UiTexts(111) + HistoryValueText(schema, key, c.newValue.GetValue()));
    }
    // With one group, its name becomes the entry's name and its lines, joined by newlines, become
    // the description.
    if (groups.size() == 1) {
        out->name = groups.begin()->first;
        for (const std::u16string& line : groups.begin()->second) {
            if (!out->description.empty()) out->description += u'\n';
            out->description += line;
        }
        return;
    }
    out->name = g_UiTexts(112);
    out->multipleGroups = true;
    // The std::map orders the headers by their names' 16-bit units; each header is followed by its
    // changes in recorded order.
    for (const auto& [group, lines] : groups) {
        out->lines.push_back({group, true});
        for (const std::u16string& line : lines) out->lines.push_back({line, false});
    }
}

}  // namespace

std::u16string HistoryValueText(const CSDKValueList& schema, uint64_t key, int32_t value) {
    const CSDKValue* e = schema.Find(key);
    if (e == nullptr) return Decimal(value);
    // A number setting with the range 0..1 counts as a check box.
    if (e->kind == kKindNumber && e->minimum == 0 && e->maximum == 1)
        return g_UiTexts(value != 0 ? 362 : 363);
    // A list value outside the item names falls through to the number text.
    if (e->kind == kKindList && value >= 0 && static_cast<size_t>(value) < e->itemNames.size())
        return u"'" + e->itemNames[static_cast<size_t>(value)] + u"'";
    // The "+" appears only when the range goes below zero and the value is above zero: for the
    // range -100..100, 25 gives "+25" ("+25%" for percent kinds), and 0 gives "0".
    std::u16string text = e->minimum < 0 && value > 0 ? u"+" : u"";
    text += Decimal(value);
    if (e->kind == kKindPercent || e->kind == kKindSignedPercent) text += u'%';
    return text;
}

std::vector<HistoryListEntry> DescribeHistory(const CHistory& history, const CSDKValueList& schema,
                                              const PresetLookup& findPreset) {
    std::vector<HistoryListEntry> entries;
    // One extra slot holds the initial entry.
    entries.reserve(history.size() + 1);
    HistoryListEntry initial;
    initial.name = g_UiTexts(108);
    entries.push_back(std::move(initial));
    // The entries after the initial one get 1, 2, ..., which is each state's index + 1.
    int64_t value = 1;
    for (const CHistoryEntry& state : history) {
        HistoryListEntry entry;
        entry.value = value++;
        if (!DescribePreset(state, findPreset, &entry)) DescribeChanges(state, schema, &entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ---- Drawer of the multi-group entries ----

void CHistoryTreeItemDrawer::Clear() {
    links_.clear();
    store_.clear();
}

void CHistoryTreeItemDrawer::Link(const TreeItem* item, HistoryLines lines) {
    // store_ is a deque, so pointers to lines already stored stay valid as more are pushed back; a
    // relinked item's old lines stay stored until Clear.
    store_.push_back(std::move(lines));
    links_[item] = &store_.back();
}

const HistoryLines* CHistoryTreeItemDrawer::LinesOf(const TreeItem* item) const {
    auto it = links_.find(item);
    return it == links_.end() ? nullptr : it->second;
}

void CHistoryTreeItemDrawer::Measure(CTreeControl* tree, TreeItem* item, int available, int* width,
                                     int* height) {
    auto it = links_.find(item);
    int h = 0, w = 0;
    if (it == links_.end() || it->second->empty()) {
        // Without lines the entry shows its name, so that it keeps a row to choose.
        int textHeight = 0;
        tree->MeasureText(item->name, 3, &w, &textHeight, false);
        *width = std::max(*width, w);
        *height = CTreeControl::kRowHeight;
        return;
    }
    // Each line's top and bottom are kept for Draw. A header takes 20 and a change its height plus
    // 4: a header then changes of heights 14 and 28 give tops 0, 20 and 38, and a block bottom of
    // 70.
    for (HistoryLine& line : *it->second) {
        line.top = h;
        int lw = 0, lh = 0;
        if (line.header) {
            tree->MeasureText(line.text, 3, &lw, &lh, false);
            h += 20;
        } else {
            // The width starts at the available width (0 when negative), and wrapping is asked for
            // only when a width is given.
            lw = available >= 0 ? available : 0;
            tree->MeasureText(line.text, 7, &lw, &lh, available >= 0);
            h += lh + 4;
        }
        w = std::max(w, lw);
        line.bottom = h;
    }
    *width = std::max(*width, w);
    *height = h;
}

void CHistoryTreeItemDrawer::Draw(CTreeControl*, TreeItem* item, ControlDraw& draw, const Rect& r,
                                  COLORREF text, COLORREF, COLORREF light) {
    const HistoryLines* lines = LinesOf(item);
    if (lines == nullptr || lines->empty()) {
        draw.DrawText(item->name, 3, {r.left, r.top, r.right, r.top + CTreeControl::kRowHeight},
                      text, 0, false);
        return;
    }
    // This centres the block using the bounds set by Measure: a row of 90 with a block of 70 gives
    // an offset of 10.
    const int offset = (r.Height() - lines->back().bottom) / 2;
    for (const HistoryLine& line : *lines) {
        const Rect band{r.left, r.top + offset + line.top, r.right, r.top + offset + line.bottom};
        if (line.header)
            draw.DrawText(line.text, 3, band, text, 0, false);
        else
            draw.DrawText(line.text, 7, band, light, 0, true);
    }
}

// ---- The undo/redo control's list ----

void CUndoRedoDropDown::OnListCreated(CFilterParamGroup*) {
    if (CGenericDropDownTreeControl* tree = GetTree()) tree->SetTopMargin(4);
}

void CUndoRedoDropDown::FillList() {
    CGenericDropDownTreeControl* tree = GetTree();
    // Outside a filter window the list is left as it is.
    auto* window = dynamic_cast<CGenericFilterMob*>(dialog_);
    if (tree == nullptr || window == nullptr) return;
    CFilterWindowHost& host = window->Host();
    CSession& session = host.GetSession();
    const CHistory& history = *session.GetHistory();
    // The selection is cleared first, so that no removed child stays selected.
    tree->SetSelectedItem(nullptr, false, false);
    TreeItem* root = tree->GetRoot();
    root->RemoveAllChildren();
    // The drawer's links are keyed on item pointers, so they are dropped together with the items.
    drawer_.Clear();
    const std::vector<HistoryListEntry> entries = DescribeHistory(
        history, *session.GetValueList(), [&host](int64_t id) { return host.FindPresetById(id); });
    TreeItem* current = nullptr;
    for (const HistoryListEntry& entry : entries) {
        TreeItem* item = root->AddChild(entry.name, entry.value);
        item->description = entry.description;
        if (entry.multipleGroups) {
            item->drawer = &drawer_;
            drawer_.Link(item, entry.lines);
        }
        // A current index of -1 selects the initial entry, whose value is 0.
        if (entry.value == history.GetCurrent() + 1) current = item;
    }
    // The rows point at the items: rebuild them at once.
    tree->InvalidateLayout();
    tree->EnsureLayout();
    // An open list is placed again, since the new rows can change its size.
    if (IsListOpen()) PlaceList(false, false);
    tree->SetSelectedItem(current, false, false);
    if (current != nullptr && IsListOpen()) tree->EnsureVisible(current);
    tree->Invalidate(false, false);
}

void CUndoRedoDropDown::ShowList(bool open) {
    if (open) {
        FillList();
        // Showing the list moves the focus, which may commit a value that is being edited.
        opening_ = true;
        changedWhileOpening_ = false;
    }
    CSpinDropDown::ShowList(open);
    // The flag is reset before the check, so later changes refill the list only while it is open.
    opening_ = false;
    // A change that landed during the opening left the list filled before it stale.
    if (open && changedWhileOpening_) FillList();
    CGenericDropDownTreeControl* tree = GetTree();
    if (open && tree != nullptr && tree->GetSelectedItem() != nullptr)
        tree->EnsureVisible(tree->GetSelectedItem());
}

void CUndoRedoDropDown::OnItemSelected(TreeItem* item, bool) {
    if (item == nullptr || dialog_ == nullptr) return;
    // The initial entry's value of 0 selects state -1.
    dialog_->SelectHistoryState(static_cast<int>(item->user_value) - 1);
}

void CUndoRedoDropDown::HistoryChanged() {
    // The buttons are updated on every change, the list only when it is open or being opened.
    UpdateButtonStates();
    if (IsListOpen())
        FillList();
    else if (opening_)
        changedWhileOpening_ = true;
}
