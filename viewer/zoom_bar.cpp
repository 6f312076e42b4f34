/*
 * Builds the zoom row and keeps it in step with one viewer. The slider edits a private -100..100
 * number entry that a touch slider bar draws and drags. Each change is converted to a percent and
 * pushed into the viewer, and every paint pulls the viewer's percent back so the bar follows zooms
 * made elsewhere. The combo's box reads and writes the viewer's zoom directly, and the buttons
 * call the viewer's zoom in and zoom out. SetViewer links all of them.
 */
#include "viewer/zoom_bar.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "settings/ui_texts.h"
#include "viewer/image_viewer.h"
#include "viewer/view_geometry.h"

namespace {

// A null text takes its label from the UI text table, and value 1 stands for best fit rather than
// a percent.
struct ComboItem {
    const char16_t* text;
    int32_t value;
};
const ComboItem kComboItems[] = {{nullptr, 1},     {u"10%", 10},   {u"25%", 25},  {u"50%", 50},
                                 {u"100%", 100},   {u"200%", 200}, {u"400%", 400}};

CSDKValue ZoomEntry(int32_t minimum, int32_t maximum, int32_t value) {
    CSDKValue entry(0, u"", u"", u"", minimum, maximum, value, 1, 1, kKindNumber, 2, -1, -1, u"", 0);
    entry.SetValue(value);
    return entry;
}

}  // namespace

// ----- slider -----

CImageViewerZoomSlider::CImageViewerZoomSlider(CGenericContainer* parent, const char16_t* text)
    : CGenericButton(parent, text),
      entry_(ZoomEntry(-100, 100, 0)),
      holder_(&entry_, 0),
      bar_(this, &holder_) {
    // The initialiser list depends on the declaration order entry_, holder_, bar_, because holder_
    // wraps entry_ and bar_ reads through holder_.
    SetHeight(26);
}

void CImageViewerZoomSlider::SyncFromViewer() {
    // Example: 50 % sets the slider to -55, and ApplyToViewer turns -55 back into 50 %.
    if (viewer_ != nullptr) entry_.SetValue(viewer::SliderValueOfPercent(viewer_->GetZoomPercent()));
}

void CImageViewerZoomSlider::ApplyToViewer() {
    if (viewer_ != nullptr)
        viewer_->SetZoom(viewer::PercentOfSliderValue(entry_.GetValue()), nullptr, false);
}

void CImageViewerZoomSlider::UpdateViewer() {
    if (viewer_ != nullptr) viewer_->UpdateView();
}

void CImageViewerZoomSlider::SetRect(const Rect& rect) {
    CGenericButton::SetRect(rect);
    const Rect c = GetClientRect();
    const int pad = GetPadding();
    bar_.SetRect({c.left + pad, c.top, c.right - pad, c.bottom});
}

void CImageViewerZoomSlider::OnLeftButtonDown(const Point* p) {
    // A press off the bar starts no drag; a press on it moves the value and applies it at once.
    if (p == nullptr || !bar_.HitTest(*p)) return;
    bar_.OnMouseDown(p);
    dragging_ = true;
    ApplyToViewer();
    UpdateViewer();
}

void CImageViewerZoomSlider::OnMouseDrag(Point p) {
    if (!dragging_) return;
    bar_.OnMouseDrag(&p);
    ApplyToViewer();
    UpdateViewer();
}

void CImageViewerZoomSlider::OnLeftButtonUp(Point p) {
    // The release is handled when a drag is active or when it lands on the bar.
    if (!dragging_ && !bar_.HitTest(p)) return;
    dragging_ = false;
    bar_.OnMouseUp(&p);
    ApplyToViewer();
    UpdateViewer();
}

void CImageViewerZoomSlider::OnDoubleClick(Point) {
    // 0 on the slider maps to 100 %.
    entry_.SetValue(0);
    ApplyToViewer();
    UpdateViewer();
}

// With Shift, the viewer steps through its zoom table and the slider reads the result back.
// Otherwise each event moves the slider by 2 whatever the notch count.
void CImageViewerZoomSlider::OnMouseWheel(Point, int notches) {
    if (IsShiftKeyDown()) {
        if (viewer_ != nullptr) {
            if (notches > 0) viewer_->ZoomIn(nullptr);
            if (notches < 0) viewer_->ZoomOut(nullptr);
        }
        SyncFromViewer();
    } else {
        const int32_t v = entry_.GetValue() + (notches > 0 ? 2 : (notches < 0 ? -2 : 0));
        entry_.SetValue(std::clamp(v, -100, 100));
        ApplyToViewer();
    }
    UpdateViewer();
}

bool CImageViewerZoomSlider::OnSetCursor(Point) {
    SetArrowCursor();
    return false;
}

void CImageViewerZoomSlider::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    draw.FillRect(GetClientRect(), GetBackgroundColor(draw));
    // Syncing on every paint keeps the bar in line with zooms set by the buttons, the combo or the
    // viewer.
    SyncFromViewer();
    bar_.Paint(draw);
    draw.EndBuffer();
}

// ----- combo -----

std::int32_t CImageViewerZoomDropDownBox::GetValue() const {
    if (viewer_ == nullptr) return 0;
    const int32_t p = viewer_->GetZoomPercent();
    for (const ComboItem& item : kComboItems)
        if (item.value == p && item.value != 1) return p;
    // Value 1 is excluded from the item loop because it means best fit. Best fit matches only on
    // exact equality, so a fit of 62.5 never matches, and 0 selects no item.
    return static_cast<float>(p) == viewer_->GetBestFitZoom() ? 1 : 0;
}

void CImageViewerZoomDropDownBox::SetValue(std::int32_t value) {
    if (viewer_ == nullptr) return;
    // The best-fit percent is truncated; for example, 62.5 becomes 62.
    const int32_t percent = value == 1 ? static_cast<int32_t>(viewer_->GetBestFitZoom()) : value;
    viewer_->SetZoom(percent, nullptr, false);
}

std::u16string CImageViewerZoomDropDownBox::GetCurrentText() const {
    if (viewer_ == nullptr) return u"";
    char text[16];
    // Shows the viewer's actual percent even when no item has that value, such as 37%.
    std::snprintf(text, sizeof text, "%d%%", viewer_->GetZoomPercent());
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

CImageViewerZoomCombo::CImageViewerZoomCombo(CGenericContainer* parent, const char16_t* text)
    : CFilterDropDown(parent, text, nullptr, new CImageViewerZoomDropDownBox(this, this)) {
    for (const ComboItem& item : kComboItems)
        AddItem(item.text != nullptr ? std::u16string(item.text) : g_UiTexts(16), item.value, true);
}

CImageViewerZoomDropDownBox* CImageViewerZoomCombo::ZoomBox() const {
    return static_cast<CImageViewerZoomDropDownBox*>(GetValueBox());
}

void CImageViewerZoomCombo::SetViewer(CImageViewer* viewer) {
    // The box holds its own viewer pointer, so it has to be set here together with the combo's
    // pointer.
    viewer_ = viewer;
    ZoomBox()->SetViewer(viewer);
}

// ----- the bar -----

CImageViewerZoom::CImageViewerZoom(CGenericContainer* parent, const char16_t* text)
    : CGenericContainer(parent, text) {
    SetWidth(300);
    SetHeight(40);
    slider_ = new CImageViewerZoomSlider(this, u"");
    slider_->SetPadding(3);
    auto makeButton = [this](int image) {
        auto* button = new CPushButton(this, u"");
        button->SetActionCode(static_cast<ControlActionCode>(-1));
        button->SetStyle(3);
        button->SetCustomColor(0xFFFFFF);
        button->SetImageId(image);
        button->SetImageMargin(0);
        button->SetInset(2);
        button->SetPadding(3);
        return button;
    };
    zoomIn_ = makeButton(2206);
    zoomOut_ = makeButton(2207);
    combo_ = new CImageViewerZoomCombo(this, nullptr);
    combo_->SetStyle(4);
    combo_->SetTextAlignment(1);
    combo_->SetPadding(3);
    // Buttons are 34 wide, the combo 102, and the slider starts at 300 - 5 x 37 = 115, leaving
    // five 34-pixel slots plus 3 padding each; SetRect later recomputes the slider.
    zoomIn_->SetWidth(34);
    zoomOut_->SetWidth(zoomIn_->GetWidth());
    combo_->SetWidth(3 * zoomIn_->GetWidth());
    slider_->SetWidth(300 - 5 * (34 + 3));
    zoomIn_->SetHeight(zoomIn_->GetWidth());
    zoomOut_->SetHeight(zoomIn_->GetHeight());
    combo_->SetHeight(zoomIn_->GetHeight());
    for (CGenericControl* child : {static_cast<CGenericControl*>(slider_),
                                   static_cast<CGenericControl*>(zoomIn_),
                                   static_cast<CGenericControl*>(zoomOut_),
                                   static_cast<CGenericControl*>(combo_)})
        AddChild(child);
}

void CImageViewerZoom::SetViewer(CImageViewer* viewer) {
    slider_->SetViewer(viewer);
    // Syncing here sets the bar before the first paint.
    slider_->SyncFromViewer();
    combo_->SetViewer(viewer);
}

void CImageViewerZoom::SetRect(const Rect& r) {
    // 300 wide and centred in the room it is given; in less room (a squeezed window) the
    // controls fit into it: the slider narrows and is left out below 40, then the combo; with
    // no room for the two buttons nothing is shown.
    const int width = std::min(300, r.Width());
    const int left = (r.left + r.right - width) / 2;
    CGenericContainer::SetRect({left, r.top, left + width, r.bottom});
    const Rect c = GetClientRect();
    auto middle = [&c](int h) { return (c.top + c.bottom - h) / 2; };
    const int ch = combo_->GetHeight(), bh = zoomIn_->GetHeight();
    const int buttons = zoomOut_->GetWidth() + zoomIn_->GetWidth();
    // With a client width of 300: buttons 68 plus 5 plus combo 102 gives 175, so everything shows.
    // At 200 the slider hides because it needs 215, below 175 the combo hides, and below 73 the
    // buttons hide.
    const int withCombo = buttons + 5 + combo_->GetWidth();
    const bool showCombo = c.Width() >= withCombo;
    const bool showSlider = c.Width() >= withCombo + 40;
    const bool showButtons = c.Width() >= buttons + 5;
    // Without the combo, zoom-in moves to the right edge and the slider stretches into the freed
    // space.
    const int spaceEnd = showCombo ? c.right - combo_->GetWidth() - 5 : c.right;
    combo_->SetRect({c.right - combo_->GetWidth(), middle(ch), c.right, middle(ch) + ch});
    zoomOut_->SetRect({c.left, middle(bh), c.left + zoomOut_->GetWidth(), middle(bh) + bh});
    zoomIn_->SetRect({spaceEnd - zoomIn_->GetWidth(), middle(bh), spaceEnd, middle(bh) + bh});
    // max keeps the slider's right edge from passing its left edge when the buttons overlap.
    slider_->SetRect({zoomOut_->GetRect().right, c.top,
                      std::max(zoomOut_->GetRect().right, zoomIn_->GetRect().left), c.bottom});
    const std::pair<CGenericControl*, bool> shown[] = {{combo_, showCombo},
                                                       {slider_, showSlider},
                                                       {zoomIn_, showButtons},
                                                       {zoomOut_, showButtons}};
    for (const auto& [control, on] : shown)
        if (control->IsVisible() != on) control->Show(on);
}

// The buttons reach the viewer through the slider. Other actions go to the action handler, then to
// the parent, and are reported as handled even when neither takes them.
bool CImageViewerZoom::OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) {
    if (sender == zoomIn_ || sender == zoomOut_) {
        if (CImageViewer* viewer = slider_->GetViewer()) {
            if (sender == zoomIn_)
                viewer->ZoomIn(nullptr);
            else
                viewer->ZoomOut(nullptr);
            viewer->UpdateView();
        }
        return true;
    }
    if (CControlActionHandler* handler = GetActionHandler())
        if (handler->OnControlAction(sender, data, code)) return true;
    if (CGenericContainer* parent = GetParent()) return parent->OnControlAction(sender, data, code);
    return true;
}
