// The filter window's layout: the settings column with its panels, rows and bound controls,
// the preview column with its caption buttons and view-mode boxes, and the image strip column.
#include <algorithm>
#include <cwctype>

#include "filterwindow/color_bed.h"
#include "filterwindow/color_picking.h"
#include "filterwindow/context_menus.h"
#include "filterwindow/filter_mob.h"
#include "filterwindow/filter_mob_internal.h"
#include "filterwindow/preset_dropdown.h"
#include "toolkit/image_strip.h"
#include "viewer/mask/mask_view.h"
#include "viewer/sk_view.h"
#include "viewer/zoom_bar.h"

namespace {

// The identifier of a four-letter key.
ParamId ParamIdOfText(const char* id) {
    // Only the first four characters are copied, followed by a terminator, so a longer id such as
    // "stvSx" gives the same identifier as "stvS". The caller must pass at least four readable
    // characters.
    const char letters[5] = {id[0], id[1], id[2], id[3], 0};
    return ParamIdOf(letters);
}

using filter_mob_internal::kDialogButtonWidth;
using filter_mob_internal::Text;

// A square control with no window of its own, used only to take room in a group. Its width and
// height are both the size it is given.
class CBlankControl : public CGenericControl {
  public:
    CBlankControl(CGenericContainer* parent, int size) : CGenericControl(parent, nullptr) {
        SetNeedsWindow(false);
        SetWidth(size);
        SetHeight(size);
    }
};

CGenericControl* AddSpacer(CGenericContainer* container, int size) {
    // Adds a blank square of the given side and returns what AddChildOrDelete hands back. Every
    // caller in this file ignores that result.
    return container->AddChildOrDelete(new CBlankControl(container, size));
}

CPushButton* AddPushButton(CGenericContainer* container, const char16_t* text) {
    // The cast holds because the only object handed to AddChildOrDelete is a CPushButton. A
    // nullptr result stays nullptr through static_cast.
    return static_cast<CPushButton*>(container->AddChildOrDelete(new CPushButton(container, text)));
}

CImageCheckbox* AddImageCheckbox(CGenericContainer* container, const char16_t* text,
                                 int32_t* variable) {
    auto* box = new CImageCheckbox(container, text, variable);
    // Every caller here passes the box on to StyleRoundButton, which sets its height to 38, so
    // this 26 lasts only until then.
    box->SetHeight(26);
    return static_cast<CImageCheckbox*>(container->AddChildOrDelete(box));
}

CPickerButton* AddPickerButton(CGenericContainer* container, int32_t* variable) {
    // As with AddImageCheckbox, the pick and expand buttons built with this are given a height of
    // 38 by StyleRoundButton right after.
    auto* box = new CPickerButton(container, nullptr, variable);
    box->SetHeight(26);
    return static_cast<CPickerButton*>(container->AddChildOrDelete(box));
}

// A group that only lays out its children.
CFilterParamGroup* AddPlainGroup(CFilterParamGroup* parent, int direction) {
    // The group has an empty caption and no panel, frame line, inset or side padding, so it adds
    // no space of its own around its children. NeededWidth in the fit file measures direction 4
    // from the group's right end and direction 1 from its left end.
    CFilterParamGroup* g = parent->AddGroup(u"");
    g->SetDrawsPanel(false);
    g->SetGroupStyle(4);
    g->SetDirection(direction);
    g->SetInset(0);
    g->SetSidePadding(0);
    g->SetFrameLine(false);
    return g;
}

// A round image button: face style 3, 38 x 38, centred, its tooltip and action.
void StyleRoundButton(CGenericButton* b, int image, int disabledImage, ControlActionCode code,
                      const char16_t* tooltip, int imageMargin) {
    // A disabledImage or code of 0 leaves that setting as it was, and any other value is set. The
    // view-mode boxes below pass -1, so -1 becomes their action code.
    b->SetStyle(3);
    b->SetWidth(38);
    b->SetHeight(38);
    b->SetInset(0);
    b->SetPadding(3);
    b->SetImageMargin(imageMargin);
    b->SetImageId(image);
    if (disabledImage != 0) b->SetDisabledImageId(disabledImage);
    if (code != 0) b->SetActionCode(code);
    b->SetTooltipText(tooltip);
}

void StyleCaptionRow(CFilterParamGroup* row) {
    // Used only by AddPanel for the row in each panel's caption. The panel builders then fill that
    // row with on-off boxes, preset buttons or a drop-down.
    row->SetDrawsPanel(false);
    row->SetGroupStyle(4);
    row->SetDirection(4);
    row->SetHAlign(2);
    row->SetVAlign(4);
    row->SetInset(2);
    row->SetSidePadding(0);
}

}  // namespace

// ---- Preview area ----

void BuildPreviewArea(PreviewLink& link, CFilterParamGroup* buttons, CFilterParamGroup* parent,
                      bool withZoomBar) {
    // The container holds the preview and then the band. Everything here is added through
    // AddChildOrDelete, so each pointer kept in link may be nullptr and is checked before use.
    CFilterParamGroup* container = parent->AddGroup(u"");
    container->SetVAlign(4);
    container->SetHAlign(4);
    container->SetDirection(2);
    container->SetInset(0);
    container->SetGroupStyle(4);
    container->SetFrameLine(false);
    container->SetSidePadding(0);

    auto* preview = new CImageSKView(container, u"");
    preview->SetWidth(500);
    preview->SetHeight(400);
    preview->SetVAlign(4);
    preview->SetHAlign(4);
    preview->SetTopMargin(0);
    preview->SetBottomMargin(50);
    preview->SetLeftMargin(0);
    preview->SetRightMargin(0);
    preview->SetZoomControl(nullptr);
    // link.preview is nullptr when the view was not added. The zoom bar, the mode handlers and the
    // split mode below all depend on it.
    link.preview = static_cast<CImageSKView*>(container->AddChildOrDelete(preview));

    CFilterParamGroup* band = container->AddGroup(u"");
    band->SetGroupStyle(4);
    band->SetVAlign(2);
    band->SetHAlign(4);
    band->SetDirection(2);
    band->SetInset(1);
    band->SetSidePadding(0);
    band->SetFrameLine(false);
    band->SetHeight(48);

    // The zoom bar and the preview are tied both ways. The bar is given the viewer, and the
    // viewer, which was set up with no zoom control, is given the bar once the bar is in the band.
    if (withZoomBar && link.preview != nullptr) {
        auto* zoom = new CImageViewerZoom(band, u"");
        zoom->SetViewer(link.preview);
        zoom->SetHAlign(3);
        zoom->SetVAlign(3);
        zoom->SetBottomMargin(0);
        link.zoomBar = static_cast<CImageViewerZoom*>(band->AddChildOrDelete(zoom));
        link.preview->SetZoomControl(link.zoomBar);
    }
    // With no group passed in, the view-mode boxes get their own right-aligned group in the band.
    // FitZoomBand finds that group as the full-window box's parent, and it fits the group only
    // when the group's parent is the zoom bar's band, which holds in this case.
    if (buttons == nullptr) {
        buttons = AddPlainGroup(band, 4);
        buttons->SetHAlign(2);
        buttons->SetVAlign(4);
        buttons->SetWidth(150);
    }
    struct Mode {
        int32_t value;
        const char16_t* tooltip;
        int image;
        CImageCheckbox** slot;
    };
    // Each mode pairs the radio value it sets with a tooltip, an image and the PreviewLink slot
    // that keeps its box.
    const Mode modes[] = {
        {0, u"Full Window Preview", 10010, &link.fullWindow},
        {1, u"Split Preview Window Horizontally", 10012, &link.splitHorizontal},
        {2, u"Split Preview Window Vertically", 10011, &link.splitVertical},
    };
    for (const Mode& m : modes) {
        // All three boxes bind the same link.splitMode in radio mode, so picking one writes its
        // value of 0, 1 or 2 there. A box that could not be added is skipped, and its slot keeps
        // whatever it held.
        CImageCheckbox* box = AddImageCheckbox(buttons, nullptr, &link.splitMode);
        if (box == nullptr) continue;
        box->SetRadioMode(true);
        box->SetRadioValue(m.value);
        StyleRoundButton(box, m.image, 0, static_cast<ControlActionCode>(-1), m.tooltip, 2);
        box->SetFontId(7);
        box->SetTextAlignment(1);
        box->SetInset(2);
        *m.slot = box;
    }
    AddSpacer(buttons, 1);
    // Without a preview there are no handlers to attach and no mode to hand over, so the boxes are
    // left without action handlers.
    if (link.preview == nullptr) return;
    // A click on a view-mode box reaches the preview's handler of that mode.
    const std::pair<CImageCheckbox*, CControlActionHandler*> handlers[] = {
        {link.fullWindow, link.preview->FullModeHandler()},
        {link.splitHorizontal, link.preview->HorizontalModeHandler()},
        {link.splitVertical, link.preview->VerticalModeHandler()}};
    for (const auto& [box, handler] : handlers)
        if (box != nullptr) box->SetActionHandler(handler);
    // The preview starts in the mode that link.splitMode already holds.
    link.preview->SetSplitMode(link.splitMode);
}

// The control kind is percent plus 2 when the setting can go below zero. For example, percent 1
// with a minimum of -100 gives kind 3, and percent 0 with a minimum of 0 gives kind 0. The slider
// goes through Bind with notify, and nullptr comes back when the key is not in the list.
CFilterSlider* CSilkenshadeFilterMob::AddSlider(CFilterParamGroup* group, const char* id,
                                                int percent, int notify) {
    // A setting the list lacks gets no control.
    CSDKValue* entry = Values()->Find(ParamIdOfText(id));
    if (entry == nullptr) return nullptr;
    const int kind = percent + (entry->minimum < 0 ? 2 : 0);
    auto* slider = new CFilterSlider(group, entry->name.c_str(), entry, kind);
    return Bind(static_cast<CFilterSlider*>(group->AddChildOrDelete(slider)), notify);
}

// Unlike AddSlider, the box is neither passed to Bind nor kept in boundControls_. Its height of 26
// is replaced by 38 a few lines on, giving it the same 38 by 38 face in style 3 as the round
// buttons.
COnOffCheckBox* CSilkenshadeFilterMob::AddOnOff(CFilterParamGroup* row, const char* id) {
    CSDKValue* entry = Values()->Find(ParamIdOfText(id));
    if (entry == nullptr) return nullptr;
    auto* box = new COnOffCheckBox(row, Text(362), entry);
    box->SetHeight(26);
    box->SetInset(0);
    box->SetPadding(3);
    box->SetWidth(38);
    box->SetHeight(38);
    box->SetFontId(7);
    box->SetStyle(3);
    box->SetTextAlignment(1);
    return static_cast<COnOffCheckBox*>(row->AddChildOrDelete(box));
}

// *row is cleared first, so a panel whose caption is missing, or whose row could not be added,
// returns with *row at nullptr. Callers then skip their caption controls.
CFilterParamGroup* CSilkenshadeFilterMob::AddPanel(CFilterParamGroup* column, int textId,
                                                   CFilterParamGroup** row) {
    CFilterParamGroup* panel = column->AddGroup(Text(textId));
    panel->SetCollapsible(true);
    panel->SetGroupStyle(5);
    panel->SetCornerRadius(4);
    panel->SetInset(0);
    panel->SetSidePadding(10);
    *row = nullptr;
    if (CFilterParamGroupCaption* caption = panel->GetCaption()) {
        auto* r = new CFilterParamGroup(caption, u"");
        StyleCaptionRow(r);
        *row = static_cast<CFilterParamGroup*>(caption->AddChildOrDelete(r));
    }
    // A blank of 3 opens the panel's body before the controls the caller adds.
    AddSpacer(panel, 3);
    return panel;
}

void CSilkenshadeFilterMob::BuildPresetRow(CFilterParamGroup* column) {
    // A direction-1 row, 46 high, holding a 1-pixel spacer, the preset drop-down, and then the
    // save and manage buttons. Both buttons are cut from StyleRoundButton's 38 down to 32.
    CFilterParamGroup* row = column->AddGroup(u"");
    row->SetCollapsible(false);
    row->SetGroupStyle(4);
    row->SetInset(0);
    row->SetSidePadding(0);
    row->SetFrameLine(false);
    row->SetDirection(1);
    row->SetHeight(46);
    AddSpacer(row, 1);
    // The drop-down is given the "stvS" entry even when Find returns nullptr. Only a drop-down
    // that was actually made joins boundControls_.
    presetDropDown_ =
        AddPresetDropDown(row, Values()->Find(ParamIdOf("stvS")), this, Host().GetDialogHost());
    if (presetDropDown_ != nullptr) boundControls_.push_back(presetDropDown_);
    if (CPushButton* save = AddPushButton(row, nullptr)) {
        StyleRoundButton(save, 10018, 0, 40001, Text(192), 0);
        save->SetWidth(32);
        save->SetHeight(32);
        save->SetFontId(7);
        save->SetHAlign(1);
        save->SetVAlign(3);
    }
    // The manage button keeps the address of presetDropDown_, not its value, so it reaches
    // whatever drop-down that member holds at the time it is used. Its code of 0 leaves it without
    // an action code.
    auto* manageButton = new CManagePresetsButton(row, nullptr, &presetDropDown_);
    if (auto* manage = static_cast<CPushButton*>(row->AddChildOrDelete(manageButton))) {
        StyleRoundButton(manage, 10020, 0, 0, Text(365), 3);
        manage->SetWidth(32);
        manage->SetHeight(32);
        manage->SetFontId(7);
        manage->SetHAlign(2);
        manage->SetVAlign(3);
    }
}

// The first panel, kept in panels_[0]. Its caption row holds three radio preset buttons that all
// write smoothingPreset_.
void CSilkenshadeFilterMob::BuildSmoothing(CFilterParamGroup* column) {
    CFilterParamGroup* row = nullptr;
    CFilterParamGroup* panel = AddPanel(column, 23, &row);
    panels_[0] = panel;
    panel->SetEndPadding(5);
    if (row != nullptr) {
        struct PresetButton {
            int text;
            // A reference to a five-char array accepts only four-letter literals with their
            // terminator, so a key of the wrong length fails to compile.
            const char (&id)[5];
            CFilterPresetButton** slot;
        };
        const PresetButton buttons[] = {{25, "setB", &normalButton_},
                                        {26, "setC", &mediumButton_},
                                        {27, "setE", &strongButton_}};
        // The faces are as wide as the widest caption needs (at least 56); without padding the
        // three keep clear of the panel caption beside them.
        int face = 56;
        // The widest caption sets the face width. A caption measured at 60 in font 7 gives 70,
        // while one measured at 40 gives 50, so the floor of 56 stands. Each caption is measured
        // after upper-casing it one char16_t at a time with std::towupper.
        for (const PresetButton& b : buttons) {
            std::u16string caption = Text(b.text);
            for (char16_t& c : caption) c = static_cast<char16_t>(std::towupper(c));
            int w = 0, h = 0;
            CGenericControl::MeasureText(caption, 7, &w, &h, false);
            face = std::max(face, w + 10);
        }
        for (const PresetButton& b : buttons) {
            auto* button = new CFilterPresetButton(row, Text(b.text), &smoothingPreset_);
            button->SetRadioMode(true);
            // The radio value is the identifier of the button's own key, so smoothingPreset_ ends
            // up holding the key of the picked preset.
            button->SetRadioValue(static_cast<int32_t>(ParamIdOf(b.id)));
            button->SetStyle(4);
            button->SetInset(0);
            button->SetPadding(0);
            button->SetWidth(face);
            button->SetHeight(28);
            button->SetFontId(7);
            // Centred, the caption has the whole face: no inset for the rounded ends.
            button->SetTextAlignment(1);
            *b.slot = static_cast<CFilterPresetButton*>(row->AddChildOrDelete(button));
        }
        for (CFilterPresetButton* b : {normalButton_, mediumButton_, strongButton_})
            if (b != nullptr) boundControls_.push_back(b);
        // The "stvS" key is recorded in boundIds_ only when the caption row exists. It is the same
        // key the preset drop-down of BuildPresetRow is made on.
        boundIds_.insert(ParamIdOf("stvS"));
    }
    // These three are built as AddSlider would build them with percent 0: kind 2 only for a
    // negative minimum, bound with notify 0.
    for (const char* id : {"stvN", "stvO", "stvP"}) {
        CSDKValue* entry = Values()->Find(ParamIdOfText(id));
        if (entry == nullptr) continue;
        auto* slider =
            new CFilterSlider(panel, entry->name.c_str(), entry, entry->minimum < 0 ? 2 : 0);
        Bind(static_cast<CFilterSlider*>(panel->AddChildOrDelete(slider)), 0);
    }
    AddSlider(panel, "stvB", 0, 0);
    AddSlider(panel, "stnU", 0, 0);
    AddSlider(panel, "stnS", 1, 0);
    // "stnP" uses its own slider class but is found, given its kind and bound the same way.
    // ParamIdOf here takes the literal directly.
    if (CSDKValue* entry = Values()->Find(ParamIdOf("stnP"))) {
        auto* slider =
            new CPortaitSizeSlider(panel, entry->name.c_str(), entry, entry->minimum < 0 ? 2 : 0);
        Bind(static_cast<CFilterSlider*>(panel->AddChildOrDelete(slider)), 0);
    }
}

// The second panel, in panels_[1], with an on-off box for "stlF" in its caption and three plain
// sliders.
void CSilkenshadeFilterMob::BuildFillLight(CFilterParamGroup* column) {
    CFilterParamGroup* row = nullptr;
    CFilterParamGroup* panel = AddPanel(column, 324, &row);
    panels_[1] = panel;
    if (row != nullptr) AddOnOff(row, "stlF");
    AddSlider(panel, "stlI", 0, 0);
    AddSlider(panel, "stlH", 0, 0);
    AddSlider(panel, "stlR", 0, 0);
}

// The third panel, in panels_[2]. Its sliders are bound with notify 1, where the Smoothing sliders
// use 0.
void CSilkenshadeFilterMob::BuildMasking(CFilterParamGroup* column) {
    CFilterParamGroup* row = nullptr;
    CFilterParamGroup* panel = AddPanel(column, 278, &row);
    panels_[2] = panel;
    if (row != nullptr) {
        if (CSDKValue* entry = Values()->Find(ParamIdOf("skMn"))) {
            // The auto-mask box is made on the "skMn" entry with radio value 1 and action 2110.
            // Its key joins boundIds_ only when the box was added.
            auto* box = new CAutoMaskCheckBox(row, Text(19), entry);
            box->SetRadioValue(1);
            box->SetStyle(4);
            box->SetInset(0);
            box->SetTextAlignment(1);
            box->SetPadding(3);
            box->SetWidth(106);
            box->SetHeight(32);
            box->SetFontId(7);
            box->SetTooltipText(Text(279));
            box->SetActionCode(2110);
            autoMaskCheckBox_ = static_cast<CAutoMaskCheckBox*>(row->AddChildOrDelete(box));
            if (autoMaskCheckBox_ != nullptr) {
                boundControls_.push_back(autoMaskCheckBox_);
                boundIds_.insert(ParamIdOf("skMn"));
            }
        }
        AddSpacer(row, 5);
        AddOnOff(row, "skMk");
    }
    AddSlider(panel, "skSx", 0, 1);
    AddSlider(panel, "skSb", 1, 1);
    AddSlider(panel, "skSo", 1, 1);
    AddSpacer(panel, 3);

    // The matte row: Show Mask, black and white matte, pick and expand.
    CFilterParamGroup* outer = AddPlainGroup(panel, 2);
    CFilterParamGroup* matteRow = AddPlainGroup(outer, 1);
    matteRow->SetGroupStyle(3);
    matteRow->SetHAlign(1);
    matteRow->SetVAlign(4);
    AddSpacer(matteRow, 0);
    auto* showMask = new CFilterLabel(matteRow, Text(28));
    showMask->SetHAlign(1);
    showMask->SetTextAlignment(0);
    showMask->SetWidth(70);
    showMaskLabel_ = static_cast<CFilterLabel*>(matteRow->AddChildOrDelete(showMask));
    // The two matte boxes bind matteBlack_ and matteWhite_, which CreateContent sets from "skSa"
    // before this runs. UpdateMatteImages is called only after both boxes have been tried.
    blackMatteCheckBox_ = AddImageCheckbox(matteRow, nullptr, &matteBlack_);
    if (blackMatteCheckBox_ != nullptr) {
        StyleRoundButton(blackMatteCheckBox_, 0, 0, 233, u"Show Black Matte", 2);
        blackMatteCheckBox_->SetCustomColor(0x000000);
    }
    whiteMatteCheckBox_ = AddImageCheckbox(matteRow, nullptr, &matteWhite_);
    if (whiteMatteCheckBox_ != nullptr) {
        StyleRoundButton(whiteMatteCheckBox_, 0, 0, 232, Text(29), 2);
        whiteMatteCheckBox_->SetCustomColor(0xFFFFFF);
    }
    UpdateMatteImages();
    pickButton_ = AddPickerButton(matteRow, &pickMode_);
    // Pick and expand each get an enabled image, a disabled image and their own action code, 2101
    // and 2102. They bind pickMode_ and expandMode_.
    if (pickButton_ != nullptr) StyleRoundButton(pickButton_, 10008, 20008, 2101, Text(101), 0);
    expandButton_ = AddPickerButton(matteRow, &expandMode_);
    if (expandButton_ != nullptr) StyleRoundButton(expandButton_, 10009, 20009, 2102, Text(102), 0);
    AddSpacer(matteRow, 0);
    AddSpacer(panel, 3);

    // The mask preview block: the thumbnail and the colour readouts.
    CFilterParamGroup* block = panel->AddGroup(u"");
    block->SetGroupStyle(4);
    block->SetInset(0);
    block->SetSidePadding(0);
    // Both the thumbnail group and the readout group are collapsible. BuildPreviewColumn later
    // collapses one of them by the "prMe" preference, so these pointers must be set before it
    // runs.
    maskPreviewGroup_ = block->AddGroup(u"");
    maskPreviewGroup_->SetCollapsible(true);
    maskPreviewGroup_->SetGroupStyle(5);
    maskPreviewGroup_->SetInset(0);
    maskPreviewGroup_->SetSidePadding(0);
    CFilterParamGroup* previewRow = AddPlainGroup(maskPreviewGroup_, 1);
    auto* thumbnail = new CImageMaskView(previewRow, u"");
    thumbnail->SetWidth(150);
    thumbnail->SetHeight(150);
    thumbnail->SetVAlign(3);
    thumbnail->SetHAlign(3);
    thumbnail->SetBottomMargin(50);
    maskThumbnail_ = static_cast<CImageMaskView*>(previewRow->AddChildOrDelete(thumbnail));
    readoutGroup_ = previewRow->AddGroup(u"");
    readoutGroup_->SetCollapsible(true);
    readoutGroup_->SetInset(2);
    readoutGroup_->SetDrawsPanel(false);
    readoutGroup_->SetSidePadding(0);
    readoutGroup_->SetLeftMargin(15);
    readoutGroup_->SetWidth(120);
    CFilterParamGroup* sampleRow = AddPlainGroup(readoutGroup_, 0);
    sampleRow->SetHAlign(1);
    sampleRow->SetLeftMargin(15);
    sampleRow->SetLeadingOffset(2);
    auto* sample = new CSkinColorSampleBox(sampleRow, u"");
    sample->SetWidth(40);
    sample->SetHeight(40);
    skinSampleBox_ = static_cast<CSkinColorSampleBox*>(sampleRow->AddChildOrDelete(sample));
    const char16_t* captions[6] = {u"H:", u"S:", u"L:", u"R:", u"G:", u"B:"};
    const int widths[6] = {85, 50, 50, 25, 25, 25};
    CFilterParamGroup* lines = nullptr;
    // The six captions fall into two lines of three. An i of 0 or 3 starts a new lines group after
    // a blank of 3, so H, S and L share the first line and R, G and B the second. Each value label
    // is as wide as widths[i].
    for (int i = 0; i < 6; ++i) {
        if (i % 3 == 0) {
            AddSpacer(readoutGroup_, 3);
            lines = AddPlainGroup(readoutGroup_, 0);
            lines->SetHAlign(1);
            lines->SetLeftMargin(15);
            lines->SetLeadingOffset(2);
        }
        CFilterParamGroup* line = AddPlainGroup(lines, 1);
        line->SetLeftMargin(0);
        // Only the entries of the second line drop the leading offset.
        if (i >= 3) line->SetLeadingOffset(0);
        auto* caption = new CFilterLabel(line, captions[i]);
        caption->SetHeight(12);
        caption->SetWidth(13);  // the widest caption, "G:", in the 11-pixel font
        caption->SetFontId(7);
        line->AddChildOrDelete(caption);
        auto* value = new CFilterLabel(line, u"");
        value->SetHeight(12);
        value->SetWidth(widths[i]);
        value->SetFontId(7);
        // readoutLabels_ keeps only the value labels, in H, S, L, R, G, B order. An entry is
        // nullptr when its label was not added.
        readoutLabels_[i] = static_cast<CFilterLabel*>(line->AddChildOrDelete(value));
    }
    AddSpacer(panel, 3);

    // The skin-colour sliders colour their tracks from the live hue, saturation and luminance.
    CSDKValue* hue = FindParameterEntry(ParamIdOf("skSh"));
    CSDKValue* saturation = FindParameterEntry(ParamIdOf("skSs"));
    CSDKValue* luminance = FindParameterEntry(ParamIdOf("skSt"));
    CSDKValue* latitude = FindParameterEntry(ParamIdOf("skSr"));
    auto addGradient = [&](CFilterGradientSlider* slider) {
        slider->SetHueEntry(hue);
        slider->SetSaturationEntry(saturation);
        slider->SetLuminanceEntry(luminance);
        Bind(static_cast<CFilterSlider*>(panel->AddChildOrDelete(slider)), 1);
    };
    if (hue != nullptr) {
        auto* s = new CFilterHueSlider(panel, hue->name.c_str(), hue, hue->minimum < 0 ? 2 : 0);
        // Only the hue slider also gets the "skSr" entry, which is given its own plain slider
        // further down as well.
        s->SetLatitudeEntry(latitude);
        addGradient(s);
    }
    if (saturation != nullptr)
        addGradient(new CFilterSaturationSlider(panel, saturation->name.c_str(), saturation,
                                                saturation->minimum < 0 ? 2 : 0));
    if (luminance != nullptr)
        addGradient(new CFilterLuminanceSlider(panel, luminance->name.c_str(), luminance,
                                               luminance->minimum < 0 ? 2 : 0));
    AddSlider(panel, "skSr", 0, 1);
    AddSlider(panel, "skHw", 1, 1);
    AddSlider(panel, "skLw", 1, 1);
}

void CSilkenshadeFilterMob::BuildEnhancements(CFilterParamGroup* column) {
    CFilterParamGroup* row = nullptr;
    CFilterParamGroup* panel = AddPanel(column, 307, &row);
    panels_[3] = panel;
    if (row != nullptr) {
        auto* presets = new CFilterEnhPresetDropDown(row, nullptr, &enhancementPreset_);
        presets->SetStyle(4);
        presets->SetHeight(32);
        presets->SetPadding(3);
        presets->SetInset(0);
        presets->SetHAlign(1);
        presets->SetVAlign(3);
        presets->SetTextAlignment(1);
        presets->SetFieldWidth(0);
        // Wide enough for its longest name, GLAMOUR, to stand whole in its field, clear of the
        // rounded outline, in the toolkit's font.
        presets->SetWidth(100);
        presets->SetFontId(7);
        // Four items carry the identifier of a key as their value. The fifth carries 0 with false
        // as its last argument, and 0 is the value SelectValue is given.
        presets->AddItem(Text(30), static_cast<int32_t>(ParamIdOf("setG")), true);
        presets->AddItem(Text(31), static_cast<int32_t>(ParamIdOf("setH")), true);
        presets->AddItem(Text(32), static_cast<int32_t>(ParamIdOf("setJ")), true);
        presets->AddItem(Text(33), static_cast<int32_t>(ParamIdOf("setL")), true);
        presets->AddItem(Text(283), 0, false);
        presets->SelectValue(0);
        enhancementPresetDropDown_ = static_cast<CFilterDropDown*>(row->AddChildOrDelete(presets));
        AddSpacer(row, 5);
        AddOnOff(row, "skEe");
    }
    // Only "stUM" is a percent slider here; the rest take percent 0, and all are bound with notify
    // 0.
    AddSlider(panel, "stUM", 1, 0);
    for (const char* id : {"stvM", "qvBl", "st4V", "skHu", "st4X", "st4W"})
        AddSlider(panel, id, 0, 0);
    // The drop-down joins boundControls_ only after the panel's sliders are made.
    if (enhancementPresetDropDown_ != nullptr) boundControls_.push_back(enhancementPresetDropDown_);
}

void CSilkenshadeFilterMob::BuildPreviewColumn(CFilterParamGroup* main) {
    // previewArea_ and previewAreaGroup_ name the same group. FitCaptionRow reaches its caption
    // through previewAreaGroup_.
    previewAreaGroup_ = main->AddGroup(u" ");
    previewArea_ = previewAreaGroup_;
    CFilterParamGroup* area = previewAreaGroup_;
    area->SetGroupStyle(5);
    area->SetVAlign(4);
    area->SetHAlign(4);
    area->SetDirection(2);
    // The margins leave room for the columns beside the group. 116 is the image strip column's
    // width, and the settings column takes 10 + 290 = 300 of the 310.
    area->SetLeftMargin(310);
    area->SetRightMargin(116);
    area->SetInset(0);
    area->SetSidePadding(0);
    area->SetFrameLine(false);
    area->SetCaptionGroupStyle(2);

    if (CFilterParamGroupCaption* caption = area->GetCaption()) {
        // Each caption group is made with its own direction, align and width. The width is also
        // kept in its part, so RestoreCaptionRow can put it back before each layout that
        // FitCaptionRow may have narrowed.
        auto captionGroup = [&](int direction, int halign, int width) {
            auto* g = new CFilterParamGroup(caption, u"");
            g->SetDrawsPanel(false);
            g->SetGroupStyle(4);
            g->SetVAlign(4);
            g->SetInset(2);
            g->SetDirection(direction);
            g->SetHAlign(halign);
            g->SetWidth(width);
            return static_cast<CFilterParamGroup*>(caption->AddChildOrDelete(g));
        };
        if (CFilterParamGroup* g = captionGroup(1, 1, 250)) {
            undoPart_ = {g, 250};
            g->SetLeftMargin(0);
            auto* undo = new CUndoRedoDropDown(g, nullptr, this);
            undo->SetButtonStyle(4);
            undo->SetInset(5);
            undo->SetPadding(3);
            undo->SetHeight(34);
            undo->SetWidth(100);
            undo->SetButtonImageMargin(0);
            undoRedoDropDown_ = static_cast<CUndoRedoDropDown*>(g->AddChildOrDelete(undo));
        }
        // The logo part uses direction 4 and align 3 within its 220, and holds a 200-wide image
        // box with a tooltip.
        if (CFilterParamGroup* g = captionGroup(4, 3, 220)) {
            logoPart_ = {g, 220};
            auto* logo = new CStaticBox(g, nullptr);
            logo->SetTooltipText(Text(133));
            logo->SetImageId(10001);
            logo->SetHeight(38);
            logo->SetWidth(200);
            logo->SetInset(2);
            g->AddChildOrDelete(logo);
        }
        // OK and Cancel come from the overrides below, each at kDialogButtonWidth. The right
        // margin of 48 equals the About part's width, and both parts use align 2.
        if (CFilterParamGroup* g = captionGroup(4, 2, 200)) {
            buttonGroup_ = g;
            buttonsPart_ = {g, 200};
            if (COKButton* ok = AddOKButton()) {
                ok->SetPadding(3);
                ok->SetCustomColor(0xFFFFFF);
            }
            if (CCancelButton* cancel = AddCancelButton()) cancel->SetPadding(3);
            g->SetRightMargin(48);
        }
        if (CFilterParamGroup* g = captionGroup(4, 2, 48)) {
            aboutPart_ = {g, 48};
            if (CPushButton* about = AddPushButton(g, nullptr)) {
                aboutButton_ = about;
                StyleRoundButton(about, 10003, 0, 7140, Text(368), 2);
                about->SetHAlign(3);
                about->SetVAlign(3);
            }
        }
    }

    // The body is 500 by 500, and the preview area is built without a mode group passed in.
    // BuildPreviewArea therefore makes the group that FitZoomBand fits.
    CFilterParamGroup* body = AddPlainGroup(area, 2);
    body->SetVAlign(4);
    body->SetHAlign(4);
    body->SetWidth(500);
    body->SetHeight(500);
    BuildPreviewArea(previewLink_, nullptr, body, true);
    viewer_ = previewLink_.preview;
    if (previewLink_.preview != nullptr) previewLink_.preview->SetPickHost(colorPicker_.get());
    fullWindowButton_ = previewLink_.fullWindow;
    splitHorizontalButton_ = previewLink_.splitHorizontal;
    splitVerticalButton_ = previewLink_.splitVertical;

    // When the "prMe" preference is missing or nonzero, the thumbnail group collapses. When it is
    // 0, the readouts collapse instead, so when both groups exist exactly one of them closes.
    const CSDKValue* autoExpand = Host().GetPreferences().Find(ParamIdOf("prMe"));
    const bool collapseThumbnail = autoExpand == nullptr || autoExpand->GetValue() != 0;
    // Set directly on the groups: no animation and no change of the collapsed-groups setting.
    if (maskPreviewGroup_ != nullptr && collapseThumbnail) maskPreviewGroup_->SetExpanded(false);
    if (readoutGroup_ != nullptr && !collapseThumbnail) readoutGroup_->SetExpanded(false);
}

void CSilkenshadeFilterMob::BuildImageStripColumn(CFilterParamGroup* main) {
    // A 116-wide column with a panel. Its 48-high top and bottom parts hold the previous and next
    // buttons, and the middle part's 48 margins at top and bottom keep the strip clear of them.
    CFilterParamGroup* column = AddPlainGroup(main, 2);
    column->SetDrawsPanel(true);
    column->SetVAlign(4);
    column->SetHAlign(2);
    column->SetWidth(116);
    auto part = [&](int valign) {
        CFilterParamGroup* g = column->AddGroup(u"");
        g->SetGroupStyle(4);
        g->SetHAlign(4);
        g->SetDirection(2);
        g->SetVAlign(valign);
        g->SetInset(2);
        g->SetSidePadding(0);
        g->SetFrameLine(false);
        return g;
    };
    CFilterParamGroup* top = part(1);
    top->SetHeight(48);
    if ((previousButton_ = AddPushButton(top, nullptr)) != nullptr) {
        StyleRoundButton(previousButton_, 11024, 0, 40103, Text(37), 2);
        previousButton_->SetHAlign(3);
        previousButton_->SetVAlign(3);
    }
    CFilterParamGroup* middle = part(4);
    middle->SetTopMargin(48);
    middle->SetBottomMargin(48);
    // imageStrip_ is set before SetUpImageStrip, which returns at once when imageStrip_ is nullptr
    // or the host has no strip source.
    imageStrip_ =
        static_cast<CImgBtnContainer*>(middle->AddChildOrDelete(new CImgBtnContainer(middle, u"")));
    SetUpImageStrip();
    CFilterParamGroup* bottom = part(2);
    bottom->SetHeight(48);
    if ((nextButton_ = AddPushButton(bottom, nullptr)) != nullptr) {
        StyleRoundButton(nextButton_, 11025, 0, 40104, Text(38), 2);
        nextButton_->SetHAlign(3);
        nextButton_->SetVAlign(3);
    }
}

void CSilkenshadeFilterMob::CreateContent() {
    // A missing root group is created first; if there is still none, nothing is built.
    if (GetRootGroup() == nullptr) CreateRootGroup();
    CFilterParamGroup* root = GetRootGroup();
    if (root == nullptr) return;
    // The matte flags are set from "skSa" before any panel is built, because BuildMasking binds
    // its boxes to them. A value of 0 sets matteNone_, 1 sets matteWhite_ and 2 sets matteBlack_;
    // any other value leaves all three false.
    const CSDKValue matte = CopyParameterEntry(ParamIdOf("skSa"));
    const int32_t m = matte.GetValue();
    matteNone_ = m == 0;
    matteWhite_ = m == 1;
    matteBlack_ = m == 2;

    CFilterParamGroup* main = root->AddGroup(u"");
    main->SetGroupStyle(4);
    main->SetDirection(2);
    main->SetVAlign(4);
    main->SetHAlign(4);
    main->SetInset(0);
    main->SetSidePadding(0);

    // settingsColumnGroup_ is the column that OnSizeSettled checks. It collapses one of the
    // column's subgroups when the column's last child comes within 10 of the preview area's
    // bottom.
    settingsColumnGroup_ = main->AddGroup(Text(39));
    settingsColumn_ = settingsColumnGroup_;
    CFilterParamGroup* column = settingsColumnGroup_;
    column->SetGroupStyle(4);
    column->SetVAlign(4);
    column->SetHAlign(1);
    column->SetWidth(290);
    column->SetInset(0);
    column->SetSidePadding(0);
    column->SetLeftMargin(10);
    column->SetDrawsPanel(false);
    BuildPresetRow(column);
    AddSpacer(column, 3);
    // BuildMasking must run before BuildPreviewColumn, which collapses the mask preview or readout
    // group that BuildMasking creates.
    BuildSmoothing(column);
    BuildFillLight(column);
    BuildMasking(column);
    BuildEnhancements(column);
    BuildPreviewColumn(main);
    BuildImageStripColumn(main);
    // Context menus are attached only after all three columns exist.
    AttachContextMenus(*this);
    SetAuxValue(true);
}

COKButton* CSilkenshadeFilterMob::AddOKButton() {
    COKButton* b = CGenericDialog::AddOKButton();
    if (b == nullptr) return nullptr;
    // Width 88 from kDialogButtonWidth is the width RestoreCaptionRow gives back to both buttons.
    // It is also the most FitCaptionRow lets them keep when the row is squeezed.
    b->SetWidth(kDialogButtonWidth);
    b->SetHeight(40);
    b->SetHAlign(0);
    b->SetStyle(4);
    b->SetFontId(6);
    return b;
}

CCancelButton* CSilkenshadeFilterMob::AddCancelButton() {
    CCancelButton* b = CGenericDialog::AddCancelButton();
    if (b == nullptr) return nullptr;
    b->SetWidth(kDialogButtonWidth);
    b->SetHeight(40);
    b->SetHAlign(0);
    // Built like OK, except that its text is replaced by ui text 145.
    b->SetText(Text(145));
    b->SetStyle(4);
    b->SetFontId(6);
    return b;
}
