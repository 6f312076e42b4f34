#pragma once
// The entries of the undo/redo control's pop-up list: one per history state after
// "<initial settings>", named after the preset chosen in the state, the one group of settings it
// changed (with a line per change), or "Multiple Group Changes" with the changes under a header
// per group; and the drawer of those multi-group entries.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "settings/session.h"
#include "toolkit/trees.h"

class CPreset;

// How a value of a setting reads in the list: "On"/"Off" for a check box, the quoted item name
// of a list, else the number with "+" for positive values of a signed range and "%" for percent
// settings; the plain number when the list has no such setting.
std::u16string HistoryValueText(const CSDKValueList& schema, uint64_t key, int32_t value);

// One line of a multi-group entry: a group name (header) or a change.
struct HistoryLine {
    std::u16string text;
    bool header = false;
    int top = 0, bottom = 0;  // set by measuring
};
using HistoryLines = std::vector<HistoryLine>;

// One entry of the list. value is the state's index + 1 (0 for the initial settings).
struct HistoryListEntry {
    int64_t value = 0;
    std::u16string name;
    std::u16string description;
    bool multipleGroups = false;
    HistoryLines lines;  // the lines of a multi-group entry
};

using PresetLookup = std::function<const CPreset*(int64_t id)>;

// The entries for the history, "<initial settings>" first.
std::vector<HistoryListEntry> DescribeHistory(const CHistory& history, const CSDKValueList& schema,
                                              const PresetLookup& findPreset);

// Draws a multi-group entry: its lines as a block centred in the row, group names in the bold
// font, changes in the small font, word-wrapped.
class CHistoryTreeItemDrawer : public CTreeItemDrawer {
  public:
    // Forgets every entry's lines (before the list is filled again).
    void Clear();
    // Keeps the lines of the item's entry.
    void Link(const TreeItem* item, HistoryLines lines);
    const HistoryLines* LinesOf(const TreeItem* item) const;

    void Measure(CTreeControl* tree, TreeItem* item, int available, int* width,
                 int* height) override;
    void Draw(CTreeControl* tree, TreeItem* item, ControlDraw& draw, const Rect& r, COLORREF text,
              COLORREF second, COLORREF light) override;

  private:
    std::deque<HistoryLines> store_;
    std::map<const TreeItem*, HistoryLines*> links_;
};
