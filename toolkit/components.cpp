/*
 * Implements the windowless components and the two windowed controls declared with them. Each
 * component finds its on-screen rectangle through GetHostRect, which offsets the stored rectangle
 * by the host's client origin. That rectangle drives hit tests, painting and the mapping between
 * mouse positions and values. Text, alignment and font fall back to the host when the component
 * has none of its own. The slider bar and scroll bar read and write their value through the holder
 * of CValueComponent, so a press, drag or timer repeat ends in SetValue. The static box and text
 * box instead name the native window class they want, and the text box copies its text into that
 * window when one exists.
 */
#include "toolkit/components.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/standard_controls.h"

namespace {

// The integer part, plus one when the fraction is at least one half (toward zero for
// negative values, as the mapping has always rounded).
int RoundHalfUp(float g) {
    // The cast truncates toward zero before the round-up step: 2.5 gives 2 and then 3, while -2.5
    // gives -2, and its fraction of -0.5 leaves it at -2.
    int whole = static_cast<int>(g);
    if (g - static_cast<float>(whole) >= 0.5f) ++whole;
    return whole;
}

}  // namespace

// ---- Component base ----

Rect CControlComponent::GetHostRect() const {
    // Without a host the stored rectangle is returned as it is, in whatever coordinates it was
    // set.
    if (host_ == nullptr) return rect_;
    Rect c = host_->GetClientRect();
    return rect_.Offset(c.left, c.top);
}

bool CControlComponent::HitTest(Point p) const {
    Rect r = GetHostRect();
    // Right and bottom edges count as inside, so a rectangle from left 0 to right 10 accepts 11
    // columns of x.
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

std::u16string CControlComponent::GetText() const { return host_ ? host_->GetText() : u""; }

int CControlComponent::GetTextAlignment() const { return host_ ? host_->GetTextAlignment() : 0; }

int CControlComponent::GetFontId() const { return host_ ? host_->GetFontId() : 0; }

// ---- Label ----

void CLabel::SetText(const char16_t* text) {
    if (text == nullptr) {
        text_.clear();
    } else {
        text_ = std::u16string(text);
    }
}

std::u16string CLabel::GetText() const {
    // An empty own text counts as unset, so the host's text shows; a label cannot force an empty
    // caption while its host has text.
    return text_.empty() ? CControlComponent::GetText() : text_;
}

int CLabel::GetTextAlignment() const {
    // -1 is the unset value of alignment_, which defers to the host.
    return alignment_ == -1 ? CControlComponent::GetTextAlignment() : alignment_;
}

void CLabel::Paint(ControlDraw& draw) {
    CGenericControl* host = GetHost();
    if (host == nullptr) return;
    COLORREF colour = draw.GetTextColor();
    if (host->IsHighlighted()) colour = ControlDraw::LightenColor(colour);
    // Tested after the highlight, so a disabled host always draws in the disabled colour, even
    // when it is highlighted.
    if (!host->IsEnabled()) colour = draw.GetDisabledTextColor();
    const std::u16string text = GetText();
    int height = 0;
    draw.MeasureText(text, GetFontId(), nullptr, &height, false);
    Rect r = GetHostRect();
    // Centres a band exactly one text line high: a rectangle 20 pixels high at top 100, with text
    // 14 pixels high, gives a band from 103 to 117.
    Rect band{r.left, r.top + (r.Height() - height) / 2, r.right, 0};
    band.bottom = band.top + height;
    draw.DrawText(text, GetFontId(), band, colour, GetTextAlignment(), false);
}

// ---- Slider bar ----

int CSliderBar::ValueToPixel(std::int32_t value) const {
    const Rect r = GetHostRect();
    const std::int32_t lo = GetMinimum(), hi = GetMaximum();
    // An empty range would divide by zero, and a bar with no width has no pixels to map onto.
    if (hi == lo || r.Width() <= 0) return r.left;
    // Linear map: with the bar's left edge at 10, a width of 100, a range of 0..50 and a value of
    // 25, the result is 10 + 2 * 25 = 60.
    const float g = static_cast<float>(r.left) +
                    static_cast<float>(r.Width()) / static_cast<float>(hi - lo) *
                        static_cast<float>(value - lo);
    return RoundHalfUp(g);
}

std::int32_t CSliderBar::PixelToValue(int x) const {
    const Rect r = GetHostRect();
    const std::int32_t lo = GetMinimum(), hi = GetMaximum();
    // hi <= lo also catches an inverted range, which would otherwise give a negative scale.
    if (hi <= lo || r.Width() <= 0) return lo;
    const float h = static_cast<float>(lo) + static_cast<float>(hi - lo) *
                                                 static_cast<float>(x - r.left) /
                                                 static_cast<float>(r.Width());
    // The value is clamped as a float before rounding and again after, so a press left of the bar
    // or past its right edge gives the minimum or maximum; x = 60 on the bar above maps back to
    // 25.
    const float limited = std::clamp(h, static_cast<float>(lo), static_cast<float>(hi));
    return std::clamp(RoundHalfUp(limited), lo, hi);
}

bool CSliderBar::HitTest(Point p) const {
    Rect r = GetHostRect();
    // The hit area is widened by half a knob on each side, so the knob can still be grabbed when
    // it sits at either end.
    const int half = GetKnobWidth() / 2;
    return p.x >= r.left - half && p.x <= r.right + half && p.y >= r.top && p.y <= r.bottom;
}

void CSliderBar::OnMouseDown(const Point* p) {
    if (p == nullptr) return;
    const int d = p->x - ValueToPixel(GetValue());
    const int half = GetKnobWidth() / 2;
    // A press outside the knob moves the value straight to the pressed pixel, and the drag that
    // follows runs with no offset.
    if (d < -half || d > half) {
        grab_offset_ = 0;
        SetValue(PixelToValue(p->x));
        return;
    }
    // A press on the knob keeps its distance from the knob's centre, so the later drag moves the
    // knob without snapping it under the pointer.
    grab_offset_ = d;
    if (d == 0) SetValue(PixelToValue(p->x));
}

void CSliderBar::OnMouseDrag(const Point* p) {
    // Subtracting the offset keeps the pointer on the same spot of the knob throughout the drag.
    if (p != nullptr) SetValue(PixelToValue(p->x - grab_offset_));
}

void CSliderBar::Paint(ControlDraw& draw) {
    CGenericControl* host = GetHost();
    if (host == nullptr) return;
    draw.BeginBuffer();
    Rect R = GetHostRect();
    R.left += 1;
    const int c = (R.top + R.bottom) / 2;
    // The groove is 4 pixels high and starts one pixel above the middle; the track inside it loses
    // one pixel on every side.
    Rect groove{R.left, c - 1, R.right, c + 3};
    COLORREF background = host->GetBackgroundColor(draw);
    draw.FillControlBackground(&groove, host->IsEnabled(), false, &background);
    Rect track{groove.left + 1, groove.top + 1, groove.right - 1, groove.bottom - 1};
    const int m = (track.top + track.bottom) / 2;
    if (!host->IsEnabled()) {
        draw.FillRect(track, draw.GetCaptionColor());
    } else if (gradient_mode_ == 2) {
        const int mid = (track.left + track.right) / 2;
        draw.FillRect(track, color_c_);
        draw.GradientFillRect({track.left, track.top, mid, track.bottom}, color_c_, color_b_, false);
        draw.GradientFillRect({mid, track.top, track.right, track.bottom}, color_a_, color_c_,
                              false);
    } else if (gradient_mode_ == 0 && GetMinimum() != 0) {
        const int mid = (track.left + track.right) / 2;
        draw.FillRect(track, color_a_);
        if (mid - 10 > track.left)
            draw.GradientFillRect({track.left, track.top, mid - 10, track.bottom}, color_a_,
                                  color_b_, false);
        if (mid + 10 < track.right)
            draw.GradientFillRect({mid + 10, track.top, track.right, track.bottom}, color_b_,
                                  color_a_, false);
    } else {
        // Every other case, including mode 0 with a minimum of 0, is one gradient from a to b over
        // the whole track.
        draw.GradientFillRect(track, color_a_, color_b_, false);
    }
    const int x = ValueToPixel(GetValue());
    // A pentagon 8 pixels wide, matching the default knob width, with its tip 5 pixels above the
    // track's middle and its base 5 pixels below.
    std::vector<Point> knob{{x, m - 5}, {x + 4, m - 1}, {x + 4, m + 5}, {x - 4, m + 5}, {x - 4, m - 1}};
    if (host->IsEnabled()) {
        draw.FillPolygon(knob, draw.GetBrightnessGrey());
        draw.GradientFillRect({x - 3, m, x + 4, m + 5}, draw.GetBrightnessGrey(),
                              draw.GetThemeColor(10), true);
    } else {
        draw.FillPolygon(knob, draw.GetThemeColor(10));
    }
    // Repeating the first point closes the outline.
    knob.push_back(knob.front());
    draw.DrawPolyline(knob, draw.GetThemeColor(11));
    draw.EndBuffer();
}

// ---- Scroll bar ----

int CScrollBar::GetPageLength() const {
    CValueHolder* s = GetValueSource();
    // With no holder or no entry the page length is 0, which makes the arrow step 1 and the page
    // step 0.
    return s && s->GetEntry() ? s->GetEntry()->scaleA : 0;
}

platform::ScrollBarSpans CScrollBar::Spans() const {
    const Rect r = GetHostRect();
    // Orientation only picks the axis; the layout along it comes from platform::LayOutScrollBar
    // with the bar's fixed sizes.
    return horizontal_
               ? platform::LayOutScrollBar(r.left, r.Width(), GetRange(), GetValue(), kSizes)
               : platform::LayOutScrollBar(r.top, r.Height(), GetRange(), GetValue(), kSizes);
}

CScrollBar::Parts CScrollBar::Layout() const {
    Parts parts;
    const Rect r = GetHostRect();
    const int start = horizontal_ ? r.left : r.top;
    const int S = horizontal_ ? r.Width() : r.Height();
    const platform::ScrollBarSpans s = Spans();
    auto span = [&](int a, int b) {
        return horizontal_ ? Rect{a, r.top, b, r.bottom} : Rect{r.left, a, r.right, b};
    };
    parts.first_arrow = span(start, start + s.arrow);
    // The second arrow sits at the far end of the bar, S pixels after its start.
    parts.second_arrow = span(start + S - s.arrow, start + S);
    parts.track_start = s.track_start;
    parts.track_length = s.track_length;
    // Without a thumb, the page areas and the thumb stay empty rectangles, which the hit test and
    // painting treat as absent.
    if (s.has_thumb) {
        parts.has_thumb = true;
        parts.thumb_length = s.thumb_length;
        parts.thumb = span(s.thumb_start, s.thumb_start + s.thumb_length);
        parts.page_before = span(s.track_start, s.thumb_start);
        parts.page_after = span(s.thumb_start + s.thumb_length, s.track_start + s.track_length);
    }
    return parts;
}

void CScrollBar::OnMouseDown(const Point* p) {
    const int range = GetRange();
    // With no range there is nothing to scroll, so a press and a timer repeat both do nothing.
    if (range <= 0) return;
    // A real press sets the pressed flags and starts either a thumb drag or the auto-repeat; a
    // repeat, with its null point, skips this and reuses the flags of the first press.
    if (p != nullptr) {
        const Parts parts = Layout();
        auto holds = [&](const Rect& r) { return !r.Empty() && r.Contains(*p); };
        pressed_[0] = holds(parts.first_arrow);
        pressed_[1] = holds(parts.second_arrow);
        pressed_[2] = parts.has_thumb && holds(parts.page_before);
        pressed_[3] = parts.has_thumb && holds(parts.page_after);
        if (parts.has_thumb && holds(parts.thumb)) {
            thumb_dragged_ = true;
            const int along = horizontal_ ? p->x - parts.thumb.left : p->y - parts.thumb.top;
            grab_offset_ = along;
        } else {
            repeat_.StartRepeat();
        }
    }
    const int page = GetPageLength();
    // The arrow step is a quarter page and at least 1: a page of 20 steps by 5, a page of 3 by 1;
    // the page areas step by a whole page.
    const int small = page < 4 ? 1 : page / 4;
    int delta = 0;
    if (pressed_[0]) delta = -small;
    else if (pressed_[1]) delta = small;
    else if (pressed_[2]) delta = -page;
    else if (pressed_[3]) delta = page;
    if (delta == 0) return;
    // Clamping to 0..range makes repeated presses stop at either end.
    SetValue(std::clamp(GetValue() + delta, 0, range));
}

void CScrollBar::OnRepeat() {
    OnMouseDown(nullptr);
    // The timer changes the value with no mouse event to follow, so the host is repainted here.
    if (GetHost() != nullptr) GetHost()->Invalidate(true, false);
}

void CScrollBar::OnMouseDrag(const Point* p) {
    if (!thumb_dragged_ || p == nullptr) return;
    // When the range shrank under the drag there is no track left to map: keep the position.
    if (const auto pos = platform::ScrollPosAtThumb(Spans(), GetRange(),
                                                    (horizontal_ ? p->x : p->y) - grab_offset_))
        SetValue(*pos);
}

void CScrollBar::OnMouseUp(const Point*) {
    // Clearing every press state and stopping the repeat makes the next paint show the bar
    // unpressed.
    for (bool& b : pressed_) b = false;
    thumb_dragged_ = false;
    repeat_.Stop();
}

CScrollBar::Colors CScrollBar::ColorsIn(const ControlDraw& draw) {
    return {draw.GetBlackColor(), ControlDraw::DarkenColor(draw.GetThemeColor(4)),
            ControlDraw::MakeColor(0x3FFF, 0x3FFF, 0x3FFF)};
}

void CScrollBar::Paint(ControlDraw& draw) {
    if (GetRange() <= 0 || GetHost() == nullptr) return;
    const Rect r = GetHostRect();
    const Parts parts = Layout();
    const Colors colors = ColorsIn(draw);
    draw.FillRect(r, colors.ground);
    const COLORREF N = colors.face;
    const COLORREF P = colors.pressed;
    // A pressed button is filled flat in a lighter tint of the pressed colour, and other buttons
    // get a gradient of face-colour tints; the outline uses the other colour of the pair for
    // contrast.
    auto button = [&](const Rect& b, bool pressed) {
        if (b.Empty()) return;
        const COLORREF state = pressed ? P : N;
        const COLORREF light = ControlDraw::LightenColor(state);
        if (pressed) {
            draw.FillRect(b, light);
        } else {
            draw.GradientFillRect(b, light, ControlDraw::LightenColor(light), horizontal_);
        }
        draw.DrawSmoothRectOutline(b, pressed ? N : P);
    };
    auto arrow = [&](const Rect& b, bool first, bool pressed) {
        if (b.Empty()) return;
        button(b, pressed);
        const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        const int s = std::max(2, std::min(b.Width(), b.Height()) / 4);
        std::vector<Point> tri;
        if (horizontal_) {
            tri = first ? std::vector<Point>{{cx - s / 2 - 1, cy}, {cx + s / 2, cy - s}, {cx + s / 2, cy + s}}
                        : std::vector<Point>{{cx + s / 2 + 1, cy}, {cx - s / 2, cy - s}, {cx - s / 2, cy + s}};
        } else {
            tri = first ? std::vector<Point>{{cx, cy - s / 2 - 1}, {cx - s, cy + s / 2}, {cx + s, cy + s / 2}}
                        : std::vector<Point>{{cx, cy + s / 2 + 1}, {cx - s, cy - s / 2}, {cx + s, cy - s / 2}};
        }
        draw.FillPolygon(tri, pressed ? N : colors.ground);
        tri.push_back(tri.front());
        draw.DrawPolyline(tri, pressed ? N : P);
    };
    arrow(parts.first_arrow, true, pressed_[0]);
    arrow(parts.second_arrow, false, pressed_[1]);
    // Without a thumb, the track stays in the ground colour.
    if (!parts.has_thumb) return;
    if (!parts.page_before.Empty()) draw.FillRect(parts.page_before, pressed_[2] ? P : N);
    if (!parts.page_after.Empty()) draw.FillRect(parts.page_after, pressed_[3] ? P : N);
    button(parts.thumb, thumb_dragged_);
    // Up to three grip lines across the thumb's middle, 4 pixels apart, where they fit.
    const Rect t = parts.thumb;
    const int lo = horizontal_ ? t.left : t.top, hi = horizontal_ ? t.right : t.bottom;
    const int along_mid = (lo + hi) / 2;
    for (int k = -1; k <= 1; ++k) {
        const int at = along_mid + 4 * k;
        // Lines closer than 2 pixels to the thumb's ends are skipped: a thumb from 0 to 8 has its
        // middle at 4 and keeps only the line at 4.
        if (at < lo + 2 || at >= hi - 2) continue;
        if (horizontal_) {
            // Each line stops 4 pixels in from one side of the thumb and 5 from the other.
            draw.FillRect({at, t.top + 4, at + 1, t.bottom - 5}, P);
        } else {
            draw.FillRect({t.left + 4, at, t.right - 5, at + 1}, P);
        }
    }
}

// ---- Static box ----

CStaticBox::CStaticBox(CGenericContainer* parent, const char16_t* text)
    : CGenericControl(parent, text) {
    SetTooltipText(text);
}

const WindowClassSpec* CStaticBox::GetWindowClass() const {
    static const WindowClassSpec request{u"BUTTON", 0xB, 0};
    return &request;
}

void CStaticBox::Paint(ControlDraw& draw) {
    Rect c = GetClientRect();
    // Moved to the origin because the box paints in its own window, whose client area starts at
    // 0,0.
    c = c.Offset(-c.left, -c.top);
    draw.FillRect(c, GetBackgroundColor(draw));
    if (image_id_ != 0) draw.DrawResourceImage(c, image_id_, 0);
}

// ---- Text box ----

CTextBox::CTextBox(CGenericContainer* parent, const char16_t* text) : CGenericControl(parent, text) {}

const WindowClassSpec* CTextBox::GetWindowClass() const {
    constexpr std::uint32_t kClientEdge = 0x200;
    static const WindowClassSpec password{u"EDIT", 0x10A0, kClientEdge};
    static const WindowClassSpec multi{u"EDIT", 0x1004, kClientEdge};
    static const WindowClassSpec single{u"EDIT", 0x1080, kClientEdge};
    // Password takes precedence over multi-line.
    if (password_) return &password;
    return multi_line_ ? &multi : &single;
}

int CTextBox::ReadWindowText(char16_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    const std::u16string text = ReadAllText();
    // One place is kept for the terminator: a capacity of 5 and the text "abcdefg" copy 4
    // characters and return 4, and an empty text writes only the zero.
    const int n = std::min<int>(static_cast<int>(text.size()), capacity - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

void CTextBox::ReadText() {
    if (buffer_ != nullptr && capacity_ > 0) ReadWindowText(buffer_, capacity_ - 1);
}

std::u16string CTextBox::ReadAllText() const {
    // The live edit window holds what the user typed, so the control's stored text is used only
    // when no window or no window system exists.
    if (HasWindow() && Ui() != nullptr) return Ui()->GetWindowText(GetWindowHandle());
    return GetText();
}

void CTextBox::SetText(const char16_t* text) {
    // Both the stored text and the window's text are set, so ReadAllText agrees before and after
    // the window exists.
    CGenericControl::SetText(text);
    if (HasWindow() && Ui() != nullptr) Ui()->SetWindowText(GetWindowHandle(), text ? text : u"");
}

void CTextBox::SetTextCaretAtEnd(const std::u16string& text) {
    SetText(text.c_str());
    if (!HasWindow() || Ui() == nullptr) return;
    const auto end = static_cast<platform::WParam>(text.size());
    // A selection that starts and ends at the text's length is empty, which leaves the caret after
    // the last character.
    Ui()->SendMessage(GetWindowHandle(), platform::EM_SETSEL, end,
                      static_cast<platform::LParam>(end));
}

void CTextBox::SelectAll() {
    if (!HasWindow() || Ui() == nullptr) return;
    // Start 0 and end -1 select the whole text.
    Ui()->SendMessage(GetWindowHandle(), platform::EM_SETSEL, 0, -1);
}
