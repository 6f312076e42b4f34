#pragma once
// The preset drop-down of the filter window: the factory presets under "Generic Presets", then
// the user presets by group, each entry its name with its notes below; picking an entry applies
// that preset to the session. Also the enhancement preset drop-down, the Manage Presets button,
// and the opening of Save Settings and the Preset Manager from the window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings/presets.h"
#include "toolkit/dropdowns.h"
#include "toolkit/value_controls.h"
#include "toolkit/value_holder.h"

class CGenericFilterMob;
class CFilterWindowHost;

namespace sk {
class DialogHost;
}

inline constexpr char16_t kGenericPresetsGroup[] = u"Generic Presets";
inline constexpr char16_t kCustomPresetsGroup[] = u"Custom Presets";

// Rebuilds the tree's items from the presets: one header item per group ("Generic Presets"
// first when included and otherwise left out, then the other groups in UTF-16 order, the empty
// group named "Custom Presets"), open, with its presets below in list order. A preset item's
// value is its list index + 1, a group's 0 (a group is selectable only when asked).
void BuildPresetTree(CTreeControl* tree, const std::vector<CPreset>& presets, bool groupsSelectable,
                     bool refresh, bool includeGeneric);
// The preset an item of that tree stands for; null for a group or an index out of the list.
const CPreset* PresetOfItem(const TreeItem* item, const std::vector<CPreset>& presets);

// What a drop-down's item drawer asks of the list's owner.
class CThumbnailDropDownDataProvider {
  public:
    virtual ~CThumbnailDropDownDataProvider() = default;
    // True: the entry gets a marker 12 pixels wide.
    virtual bool HasItemMarker(TreeItem* item) = 0;
    virtual int64_t GetItemData(TreeItem* item) = 0;
    virtual int64_t GetItemId(TreeItem* item) = 0;
    virtual std::u16string GetItemName(TreeItem* item) = 0;
};

class CThumbnailDropDown;

// Measures and draws an entry as its name (font 3) with its notes word-wrapped below (font 7),
// the block centred in its row; header items in the header style.
class CThumbnailDropDownItemDrawer : public CTreeItemDrawer {
  public:
    explicit CThumbnailDropDownItemDrawer(CThumbnailDropDown* owner) : owner_(owner) {}
    void Measure(CTreeControl* tree, TreeItem* item, int available, int* width,
                 int* height) override;
    void Draw(CTreeControl* tree, TreeItem* item, ControlDraw& draw, const Rect& r, COLORREF text,
              COLORREF second, COLORREF light) override;
    void ResetCache();

  private:
    CThumbnailDropDown* owner_;
};

// The part of a drop-down that draws its entries through the item drawer.
class CThumbnailDropDown {
  public:
    static constexpr int kMarkerWidth = 12;

    CThumbnailDropDown(CGenericDropDown* dropDown, CThumbnailDropDownDataProvider* provider)
        : dropDown_(dropDown), provider_(provider), drawer_(this) {}
    virtual ~CThumbnailDropDown() = default;

    CGenericDropDown* GetDropDown() const { return dropDown_; }
    CThumbnailDropDownDataProvider* GetProvider() const { return provider_; }
    CThumbnailDropDownItemDrawer* GetDrawer() { return &drawer_; }
    // A measured width with the marker's width added (widen) or taken off when the item has one.
    int AdjustForMarker(TreeItem* item, int width, bool widen) const;
    // The list tree starts 4 pixels below the pop-up's top.
    void SetListTopMargin();

    int counter = 0;
    int cachedWidths[2] = {-1, -1};

  private:
    CGenericDropDown* dropDown_;
    CThumbnailDropDownDataProvider* provider_;
    CThumbnailDropDownItemDrawer drawer_;
};

// The preset drop-down, bound to the root setting (the id of the current preset) at index -1.
// Without a preset source (see SetPresetSource) the list stays empty.
class CFilterPresetDropDown : public CComboDropDown,
                              public CThumbnailDropDownDataProvider,
                              public CValueHolder,
                              public CThumbnailDropDown {
  public:
    CFilterPresetDropDown(CGenericContainer* parent, const char16_t* caption, CSDKValue* entry,
                          CGenericDialog* owning);

    void SetPresetSource(sk::DialogHost* source) { source_ = source; }
    sk::DialogHost* GetPresetSource() const { return source_; }
    // The preset of the selected entry, or null.
    const CPreset* GetSelectedPreset() const;
    // The preset whose id the root setting holds: the entry picked last while it still has that
    // id (a user's copy of a preset file keeps the id), else the first preset with the id; null
    // when none has it.
    const CPreset* CurrentPreset() const;
    // Whether `matches` accepts a preset with the current id: CurrentPreset() first, then the
    // others with the id in list order; one accepted in its place counts as picked from then on.
    bool MatchCurrentPreset(const std::function<bool(const CPreset&)>& matches);
    // Both buttons of the field take the face style.
    void SetButtonStyles(int style);
    static void HideControl(CGenericControl* control) { control->Show(false); }
    virtual void SetCaptionFontId(int id);

    void SetFontId(int id) override;
    void SetRect(const Rect& r) override;
    void OnListCreated(CFilterParamGroup* group) override;
    // Rebuilds the list keeping closed groups closed, selects the entry of the current preset
    // and shows its name (or the fallback text) on the field.
    void FillList() override;
    // A picked preset becomes the current one and is applied to the session.
    void OnItemSelected(TreeItem* item, bool closing) override;

    bool HasItemMarker(TreeItem*) override { return false; }
    int64_t GetItemData(TreeItem* item) override { return item ? item->user_value : 0; }
    int64_t GetItemId(TreeItem* item) override;
    std::u16string GetItemName(TreeItem* item) override;

  private:
    const std::vector<CPreset>* Presets() const;
    // The field's text, fitted to the field.
    void ShowSelectionText();

    sk::DialogHost* source_ = nullptr;
    // The entry picked last, known by its id and its file (empty for a factory preset), which
    // outlive a reload of the list.
    int64_t pickedId_ = 0;
    std::u16string pickedFile_;
};

// The enhancement preset drop-down: choosing Glamour, Tones, High Key or Low Key applies that
// factory preset; "Custom" (0) applies nothing.
class CFilterEnhPresetDropDown : public CFilterDropDown {
  public:
    using CFilterDropDown::CFilterDropDown;
    std::int32_t SyncValue() override;
};

// The round button beside the preset drop-down that opens the Preset Manager.
class CManagePresetsButton : public CPushButton {
  public:
    CManagePresetsButton(CGenericContainer* parent, const char16_t* text,
                         CFilterPresetDropDown** dropDown)
        : CPushButton(parent, text), dropDown_(dropDown) {}
    void OnClick(Point point) override;

  private:
    CFilterPresetDropDown** dropDown_;  // the window's member, set after this button is made
};

// The window's preset drop-down, added to the preset row: captioned "PRESET", bound to the
// root setting, its presets from the source; null when the row refused it.
CFilterPresetDropDown* AddPresetDropDown(CFilterParamGroup* row, CSDKValue* root,
                                         CGenericDialog* window, sk::DialogHost* source);

// Makes the preset current: the root setting takes its id under index -1, the window's host
// applies the preset's values to the session and the bound controls repaint. False without a
// host that knows presets or without such a preset.
bool ApplySessionPreset(CGenericDialog* window, int64_t id);
// The same for that very preset of the host's list (presets may share an id): its values are
// applied, the root setting takes its id. False without a host that knows presets.
bool ApplySessionPreset(CGenericDialog* window, const CPreset& preset);

// Save Settings over the window, starting from the selected preset's name (and, for a user
// preset, its group and notes); after OK the drop-down is filled again. Sends "sk_pr_sv".
// Nothing happens without a drop-down. True when a preset was saved.
bool RunSaveSettings(CGenericFilterMob& window, CFilterPresetDropDown* dropDown);
// The Preset Manager over the window; sends "sk_pr_mn" and fills the drop-down again whatever
// the result. True for OK.
bool RunPresetManager(CGenericFilterMob& window, CFilterPresetDropDown* dropDown);
