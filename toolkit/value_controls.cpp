/*
 * Implements the bound controls, each holding its value through CValueHolder: a button base, a
 * check box that can act as a radio circle, a track bar stepped by keys, wheel and scroll, a
 * slider built from a caption label, the bar, a number edit box and an optional "%" label, a
 * drop-down built from a CValueDropDownBox and a caption, and a plain label. Every change goes
 * first through SetValue or WriteClamped and then through SyncValue, which repaints and tells the
 * dialog once per real change. The composite controls lay out their parts in PlaceParts on every
 * SetRect, then route mouse and key events to whichever part is hit.
 */
#include "toolkit/value_controls.h"

#include <algorithm>

#include "toolkit/generic_dialog.h"
#include "toolkit/touch_slider.h"

// ---- Bound button ----

CFilterParameterButton::CFilterParameterButton(CGenericContainer* parent, const char16_t* text,
                                               std::int32_t* variable, int kind)
    : CGenericButton(parent, text), CValueHolder(variable, kind == -1 ? 0 : kind) {
    // The button's own text doubles as its tooltip; a kind of -1 falls back to 0 for a plain
    // variable.
    SetTooltipText(text);
}

CFilterParameterButton::CFilterParameterButton(CGenericContainer* parent, const char16_t* text,
                                               CSDKValue* entry, int kind)
    : CGenericButton(parent, text),
      CValueHolder(entry, kind == -1 && entry != nullptr ? entry->kind : (kind == -1 ? 0 : kind)) {
    // With kind -1 the entry's own kind is used; the holder's tooltip wins over the button text
    // unless it is empty.
    const std::u16string tip = CValueHolder::GetTooltipText();
    SetTooltipText(tip.empty() ? text : tip.c_str());
}

void CFilterParameterButton::SetValue(std::int32_t value) {
    CValueHolder::SetValue(value);
    // Marks the write so SyncValue reports it even when the new value equals the last synced one.
    changed_ = true;
}

// Must run after each write: it compares against last_value_, repaints and notifies, then records
// the value, so a second call with no write in between does nothing.
std::int32_t CFilterParameterButton::SyncValue() {
    const std::int32_t now = GetValue();
    const bool changed = now != last_value_ || changed_;
    // The control shows a new value at once, also while the pointer rests on it: a click's own
    // repaint comes before the click changes the value.
    if (changed) Invalidate(false, false);
    if (notifies_change_ && changed) {
        if (CGenericDialog* d = GetDialog()) d->OnValuesChanged(nullptr, notify_code_, true);
    }
    last_value_ = now;
    changed_ = false;
    return now;
}

// Takes a long long so that a step past the int32 limits is clamped rather than wrapped, e.g.
// INT32_MAX plus 1 clamps to the maximum.
void CFilterParameterButton::WriteClamped(long long value) {
    value = std::max<long long>(value, GetMinimum());
    value = std::min<long long>(value, GetMaximum());
    SetValue(static_cast<std::int32_t>(value));
}

// ---- Check box ----

CFilterCheckbox::CFilterCheckbox(CGenericContainer* parent, const char16_t* text,
                                 std::int32_t* variable)
    : CFilterParameterButton(parent, text, variable, 0) {
    SetHeight(16);
    SetFlagB(true);
}

CFilterCheckbox::CFilterCheckbox(CGenericContainer* parent, const char16_t* text, CSDKValue* entry)
    : CFilterParameterButton(parent, text, entry, 0) {
    SetHeight(16);
    SetFlagB(true);
}

bool CFilterCheckbox::IsChecked() const {
    // The box counts as checked only when the value equals radio_value_.
    return const_cast<CFilterCheckbox*>(this)->GetValue() == radio_value_;
}

void CFilterCheckbox::OnClick(Point point) {
    if (!IsEnabled()) return;
    if (radio_mode_) {
        // A click on the circle that is already on changes nothing and only runs the base click.
        if (GetValue() == radio_value_) {
            CGenericButton::OnClick(point);
            return;
        }
        SetValue(radio_value_);
        // The circle that was on shares the value and shows that it is off now.
        if (CGenericContainer* parent = GetParent())
            for (CGenericControl* c = parent->GetFirstChild(); c != nullptr;
                 c = c->GetNextSibling()) {
                // Another radio circle is a sibling bound to the same variable, entry and index;
                // it is repainted because its state comes from the shared value.
                auto* other = dynamic_cast<CFilterCheckbox*>(c);
                if (other != nullptr && other != this && other->IsRadioMode() &&
                    other->GetVariable() == GetVariable() && other->GetEntry() == GetEntry() &&
                    other->GetIndex() == GetIndex())
                    other->Invalidate(false, false);
            }
    } else {
        // Any value other than 1, including a negative mixed state, becomes 1; only 1 becomes 0.
        SetValue(GetValue() == 1 ? 0 : 1);
    }
    SyncValue();
    CGenericButton::OnClick(point);
}

void CFilterCheckbox::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect c = GetClientRect();
    c = c.Offset(-c.left, -c.top);
    draw.FillRect(c, GetBackgroundColor(draw));
    PaintAt(draw, c);
    draw.EndBuffer();
}

void CFilterCheckbox::PaintAt(ControlDraw& draw, const Rect& c) {
    const int font = GetFontId();
    // The box is 12 pixels square for font ids 7, 8 and 9 and 14 for any other, centred vertically
    // in the client rectangle.
    const int size = font == 7 || font == 8 || font == 9 ? 12 : 14;
    const int top = c.top + (c.Height() - size) / 2;
    const Rect box{c.left + 1, top, c.left + 1 + size, top + size};
    const bool enabled = IsEnabled();
    draw.DrawSmoothRectOutline(box, draw.GetFallbackColor());
    const COLORREF grey = draw.GetBrightnessGrey();
    draw.FillRect({box.left + 1, box.top + 1, box.right - 1, box.bottom - 1},
                  enabled ? grey : ControlDraw::DarkenColor(grey));
    const std::int32_t value = const_cast<CFilterCheckbox*>(this)->GetValue();
    const Rect I{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
    // A positive value draws a tick, a negative one a filled square, and 0 leaves the box empty.
    if (value > 0) {
        const COLORREF mark = enabled ? draw.GetFallbackColor() : draw.GetCaptionColor();
        const int k = (size - 3) / 8;
        // For size 14, k is 1; p2 lies as far right of p1 as it lies below it, and p3 rises as far
        // as it goes right of p2, so both legs of the tick run at 45 degrees.
        Point p1{I.left + k - 1, I.top + (size - 3) / 2};
        Point p2{0, I.bottom - k - 1};
        p2.x = p1.x + (p2.y - p1.y);
        Point p3{I.right - k, 0};
        p3.y = p2.y - (p3.x - p2.x);
        auto tick = [&](Point a, Point b, Point e) {
            draw.DrawSmoothLine(a, b, mark);
            draw.DrawSmoothLine(b, e, mark);
        };
        // Three strokes, the second shifted up or left and the third down by one pixel, thicken
        // the tick.
        tick(p1, p2, p3);
        tick({p1.x + 1, p1.y}, {p2.x, p2.y - 1}, {p3.x - 1, p3.y});
        tick({p1.x, p1.y + 1}, {p2.x, p2.y + 1}, {p3.x, p3.y + 1});
    } else if (value < 0) {
        draw.FillRect({I.left + 1, I.top + 1, I.right - 1, I.bottom - 1},
                      enabled ? draw.GetCaptionColor() : draw.GetThemeColor(12));
    }
    const COLORREF text_colour =
        enabled ? ControlDraw::LightenColor(draw.GetTextColor()) : draw.GetDisabledTextColor();
    if (!GetText().empty())
        draw.DrawText(GetText(), font, {box.right + 5, c.top, c.right, c.bottom}, text_colour, 0,
                      false);
}

// ---- Track bar ----

CFilterTrackBar::CFilterTrackBar(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                                 int kind)
    : CFilterParameterButton(parent, text, entry, kind) {
    SetHeight(21);
}

void CFilterTrackBar::StepValue(int delta) {
    // The sum is widened before adding so that WriteClamped sees the true value.
    WriteClamped(static_cast<long long>(GetValue()) + delta);
}

void CFilterTrackBar::ResetValue() {
    // Never outside the range: a range wholly below 0 resets to its maximum.
    std::int32_t v = GetMinimum() > 0 ? GetMinimum() : 0;
    v = std::min(v, GetMaximum());
    SetValue(v);
    SetFocus();
}

void CFilterTrackBar::OnScrollStep(int count) {
    // Only the sign of count matters: any scroll moves by 10 in that direction.
    StepValue(count > 0 ? 10 : count < 0 ? -10 : 0);
    SyncValue();
}

bool CFilterTrackBar::IsMenuItemEnabled(int id) const {
    CGenericDialog* d = const_cast<CFilterTrackBar*>(this)->GetDialog();
    // Menu ids 104 and 105 follow the dialog's undo and redo state; every other id is enabled, and
    // without a dialog undo and redo are off.
    if (id == 104) return d != nullptr && d->CanUndo();
    if (id == 105) return d != nullptr && d->CanRedo();
    return true;
}

void CFilterTrackBar::OnDoubleClick(Point) {
    if (!IsEnabled()) return;
    // The reset is announced before the value changes, then SyncValue reports the new value.
    NotifyReset();
    ResetValue();
    SyncValue();
    Refresh();
}

void CFilterTrackBar::OnMouseWheel(Point, int delta) {
    // One wheel event moves one step, or 10 with Shift, whatever the size of delta.
    const int sign = delta > 0 ? 1 : delta < 0 ? -1 : 0;
    StepValue(sign * (IsShiftKeyDown() ? 10 : 1));
    SyncValue();
}

bool CFilterTrackBar::OnKeyDown(std::uint32_t key) {
    // Only the up and down arrows are taken; any other key returns false so that a caller can pass
    // it on.
    if (key != platform::VK_UP && key != platform::VK_DOWN) return false;
    const int step = (key == platform::VK_UP ? 1 : -1) * (IsShiftKeyDown() ? 10 : 1);
    StepValue(step);
    SyncValue();
    return true;
}

// ---- Slider ----

CFilterSlider::CFilterSlider(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                             int kind)
    : CFilterTrackBar(parent, text, entry, kind),
      caption_(std::make_unique<CLabel>(this)),
      value_box_(std::make_unique<CValueEditBox>(this, this)),
      bar_(std::make_unique<CSliderBarTouch>(this, this)) {
    SetHeight(26);
    const int k = GetKind();
    // Only percent kinds get the "%" unit label, so unit_ may be null everywhere else.
    if (k == kKindPercent || k == kKindSignedPercent) {
        unit_ = std::make_unique<CLabel>(this);
        unit_->SetText(u"%");
        unit_->SetTextAlignment(0);
    }
}

CFilterSlider::~CFilterSlider() = default;

void CFilterSlider::SetCaptionWidth(int w) {
    caption_width_ = w;
    PlaceParts();
}

void CFilterSlider::PlaceParts() {
    // Example with width 300 and caption width 100: caption 0 to 100, bar 100 to 234, number box
    // 241 to 281 and unit 288 to 300, leaving gaps of 7 pixels.
    const int W = GetRect().Width(), H = GetRect().Height(), C = caption_width_;
    caption_->SetRect({0, 0, C, H});
    bar_->SetRect({C, 0, W - 66, H});
    value_box_->SetRect({W - 59, 0, W - 19, H});
    if (unit_) unit_->SetRect({W - 12, 0, W, H});
}

void CFilterSlider::SetRect(const Rect& rect) {
    CGenericControl::SetRect(rect);
    PlaceParts();
}

void CFilterSlider::Enable(bool on) {
    // A slider that is not interactive stays disabled whatever is asked.
    CGenericControl::Enable(on && IsInteractive());
}

void CFilterSlider::OnLeftButtonDown(const Point* point) {
    if (!Ready() || point == nullptr) return;
    const std::int32_t before = GetValue();
    SetFocus();
    // Both hit tests run independently; dragging_ keeps the bar receiving drags after the pointer
    // leaves it.
    if (bar_->HitTest(*point)) {
        bar_->OnMouseDown(point);
        dragging_ = true;
        Invalidate(true, false);
    }
    if (value_box_->HitTest(*point)) {
        value_box_->OnMouseDown(point);
        Invalidate(true, false);
    }
    // The value is compared with the one before the event so that SyncValue runs only when a part
    // actually changed it.
    if (GetValue() != before) SyncValue();
}

void CFilterSlider::OnMouseDrag(Point point) {
    if (!Ready()) return;
    const std::int32_t before = GetValue();
    if (dragging_) {
        bar_->OnMouseDrag(&point);
        Invalidate(true, false);
    }
    if (value_box_->HitTest(point)) value_box_->OnMouseDrag(&point);
    if (GetValue() != before) SyncValue();
}

void CFilterSlider::OnLeftButtonUp(Point point) {
    if (!Ready()) return;
    const std::int32_t before = GetValue();
    // The drag ends on release even when the pointer is no longer over the bar.
    if (dragging_ || bar_->HitTest(point)) {
        dragging_ = false;
        bar_->OnMouseUp(&point);
        Invalidate(true, false);
    }
    if (value_box_->HitTest(point)) {
        value_box_->OnMouseUp(&point);
        Invalidate(true, false);
    }
    if (GetValue() != before) SyncValue();
}

bool CFilterSlider::OnKeyDown(std::uint32_t key) {
    // Up and down arrows step the value first and so never reach the edit box.
    if (CFilterTrackBar::OnKeyDown(key)) return true;
    const std::int32_t before = GetValue();
    const bool handled = value_box_->OnKeyDown(key);
    if (handled) {
        // A key the box took without changing the value, such as a caret move, still needs a
        // repaint.
        if (GetValue() == before) {
            Invalidate(true, false);
        } else {
            SyncValue();
        }
    }
    return handled;
}

bool CFilterSlider::OnSetCursor(Point point) {
    // The cursor is always set here: the box's own cursor when it is hit and answers, the arrow
    // otherwise.
    if (value_box_->HitTest(point) && value_box_->OnSetCursor(point)) return true;
    SetArrowCursor();
    return true;
}

void CFilterSlider::OnFocusChanged(bool gained) {
    // An edit of the number lasts while the focus stays: a new one begins with a click or a key.
    // Gained, the box's whole text is selected, so that a digit typed first replaces the value
    // (a click into the box then puts the caret where it lands).
    value_box_->ForgetEdit();
    if (gained) value_box_->SelectAll();
    Invalidate(false, false);
}

void CFilterSlider::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect c = GetClientRect();
    draw.FillRect(c.Offset(-c.left, -c.top), GetBackgroundColor(draw));
    bar_->Paint(draw);
    caption_->Paint(draw);
    // The option is copied into the box on every paint, so changes to value_box_option_ show at
    // the next repaint.
    value_box_->SetAutoOption(value_box_option_ ? 1 : 0);
    value_box_->Paint(draw);
    // Parts are drawn in this order into one buffer, so a later part covers an earlier one where
    // they overlap.
    if (unit_) unit_->Paint(draw);
    draw.EndBuffer();
}

void SetGradientValues(CFilterSlider* slider, const COLORREF* colours) {
    if (slider == nullptr || colours == nullptr) return;
    // colours must hold at least three entries; they reach the bar in the order 2, 0, 1.
    slider->GetBar()->SetColors(colours[2], colours[0], colours[1]);
}

// ---- Drop-down ----

CFilterDropDown::CFilterDropDown(CGenericContainer* parent, const char16_t* text,
                                 std::int32_t* variable)
    : CFilterParameterButton(parent, text, variable, 0),
      box_(std::make_unique<CValueDropDownBox>(this, this)),
      caption_(std::make_unique<CLabel>(this)) {
    SetHeight(23);
}

CFilterDropDown::CFilterDropDown(CGenericContainer* parent, const char16_t* text, CSDKValue* entry)
    : CFilterDropDown(parent, text, entry, nullptr) {}

// The two-argument entry constructor delegates here with a null box, so a box is always created
// when none is given.
CFilterDropDown::CFilterDropDown(CGenericContainer* parent, const char16_t* text, CSDKValue* entry,
                                 CValueDropDownBox* box)
    : CFilterParameterButton(parent, text, entry, -1),
      box_(box ? box : new CValueDropDownBox(this, this)) {
    SetHeight(23);
    // Items come from the entry only when it is a list kind; otherwise the box starts empty.
    Fill(entry);
}

void CFilterDropDown::Fill(CSDKValue* entry) {
    if (entry != nullptr && entry->kind == kKindList)
        for (const std::u16string& name : entry->itemNames) AddItemText(name);
    box_->SetCorners(GetCornerSelection());
    // In this constructor the caption exists only when the control has text.
    if (!GetText().empty()) caption_ = std::make_unique<CLabel>(this);
}

void CFilterDropDown::AddItemText(const std::u16string& text) {
    if (box_) box_->AddItemText(text);
}
void CFilterDropDown::AddItem(const std::u16string& text, std::int32_t value, bool enabled) {
    if (box_) box_->AddItem(text, value, enabled);
}
void CFilterDropDown::AddSeparator() {
    if (box_) box_->AddSeparator();
}
void CFilterDropDown::ClearItems() {
    if (box_) box_->ClearItems();
}
void CFilterDropDown::SelectValue(std::int32_t value) {
    if (box_) box_->SelectValue(value);
}
int CFilterDropDown::GetItemCount() const {
    return box_ ? box_->GetItemCount() : 0;
}

void CFilterDropDown::PlaceParts() {
    const int W = GetRect().Width(), H = GetRect().Height();
    if (caption_) caption_->SetRect({0, 0, caption_width_, H});
    if (box_) {
        // Without a caption the box takes the full width.
        box_->SetRect({caption_ ? caption_width_ : 0, 0, W, H});
        box_->SetMargin(GetPadding());
    }
}

void CFilterDropDown::SetRect(const Rect& rect) {
    CGenericControl::SetRect(rect);
    PlaceParts();
}

void CFilterDropDown::SetTextAlignment(int a) {
    if (caption_) caption_->SetTextAlignment(caption_->GetTextAlignment());
    CGenericControl::SetTextAlignment(a);
}

// OpenList writes the chosen value; hover is then cleared and SyncValue repaints and notifies
// before the base click runs.
void CFilterDropDown::OnClick(Point point) {
    if (box_ && box_->HitTest(point)) {
        box_->OpenList(&point);
        SetHovered(false);
        Invalidate(true, false);
        SyncValue();
    }
    CGenericButton::OnClick(point);
}

bool CFilterDropDown::OnKeyDown(std::uint32_t key) {
    switch (key) {
        case platform::VK_UP:
            // Up moves to the previous value and down to the next, clamped to the range; Home and
            // End jump to its ends.
            WriteClamped(static_cast<long long>(GetValue()) - 1);
            break;
        case platform::VK_DOWN:
            WriteClamped(static_cast<long long>(GetValue()) + 1);
            break;
        case platform::VK_HOME:
            SetValue(GetMinimum());
            break;
        case platform::VK_END:
            SetValue(GetMaximum());
            break;
        default:
            return false;
    }
    SyncValue();
    return true;
}

void CFilterDropDown::OnMouseWheel(Point, int delta) {
    // The wheel runs opposite to the sign of delta: a negative delta moves to the next value, a
    // positive one to the previous.
    const int step = delta < 0 ? 1 : delta > 0 ? -1 : 0;
    WriteClamped(static_cast<long long>(GetValue()) + step);
    SyncValue();
}

void CFilterDropDown::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect c = GetClientRect();
    draw.FillRect(c.Offset(-c.left, -c.top), GetBackgroundColor(draw));
    if (box_) {
        // The style is copied into the box on every paint.
        box_->SetBoxStyle(box_style_);
        box_->Paint(draw);
    }
    if (caption_) caption_->Paint(draw);
    draw.EndBuffer();
}

// ---- Label ----

CFilterLabel::CFilterLabel(CGenericContainer* parent, const char16_t* text)
    : CGenericControl(parent, text) {
    SetHeight(18);
    SetNativeAlignment(0);
    SetTooltipText(text);
}

const WindowClassSpec* CFilterLabel::GetWindowClass() const {
    // The spec is a function-local static, so the returned pointer stays valid for the whole
    // program.
    static const WindowClassSpec request{u"STATIC", 0, 0};
    return &request;
}

void CFilterLabel::Paint(ControlDraw& draw) {
    Rect c = GetClientRect();
    c = c.Offset(-c.left, -c.top);
    draw.FillRect(c, GetBackgroundColor(draw));
    const COLORREF colour = IsEnabled() ? draw.GetTextColor() : draw.GetDisabledTextColor();
    // width passes in the space available and comes back with height measured for it, wrapping
    // when multi_line_ is set.
    int width = c.Width(), height = 0;
    draw.MeasureText(GetText(), GetFontId(), &width, &height, multi_line_);
    // The text is centred vertically; text taller than the label starts at the top, and the
    // drawing rectangle is never less than 1 pixel high.
    const int top = c.top + std::max(0, (c.Height() - height) / 2);
    draw.DrawText(GetText(), GetFontId(), {c.left, top, c.right, top + std::max(height, 1)}, colour,
                  GetTextAlignment(), multi_line_);
}
