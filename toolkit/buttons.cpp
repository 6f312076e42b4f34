/*
 * Implements the owner-drawn buttons: a repeat timer for held presses, the generic button's state
 * tracking, painting and clicks, and the push, OK and Cancel buttons built on it. The mouse
 * handlers repaint when the hover, press or check state changes. A release inside the client area
 * becomes OnClick, which sends the button's action code to OnControlAction. Paint fills the
 * background, centres and pads a box, then hands it to DrawFace for the face style and to
 * DrawContent for the text and image. Push buttons add Space and Enter presses, and the OK and
 * Cancel buttons end their dialog.
 */
#include "toolkit/buttons.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "toolkit/generic_dialog.h"

namespace {

// Which ends of a face the corner selection rounds: 1 top left, 2 top right, 3 bottom left,
// 4 bottom right, 5 the left side, 6 the right side, 7 all.
bool RoundedLeft(int corners) {
    return corners == 1 || corners == 3 || corners == 5 || corners == 7;
}
bool RoundedRight(int corners) {
    return corners == 2 || corners == 4 || corners == 6 || corners == 7;
}

// A round face in a fixed colour that differs less than this from the background it stands
// on is hard to see on its row.
constexpr int kFaceContrast = 96;

}  // namespace

// ---- Repeat timer ----

void CRepeatTimer::StartRepeat() {
    // A timer that is already running is left alone, so a repeated press does not push the first
    // repeat back to 500 ms.
    if (GetTimerId() != 0) return;
    first_tick_ = true;
    Start(500);
}

void CRepeatTimer::OnTimer() {
    // The first tick only changes the period to 100 ms. The target is still called on every tick,
    // the first one included.
    if (first_tick_) {
        first_tick_ = false;
        Stop();
        Start(100);
    }
    if (target_ != nullptr) target_->OnRepeat();
}

// ---- Generic button ----

CGenericButton::CGenericButton(CGenericContainer* parent, const char16_t* text)
    : CGenericControl(parent, text) {
    // The caption doubles as the tooltip.
    SetTooltipText(text);
}

CGenericButton::~CGenericButton() {
    // The timer's target is this button, so the timer is stopped before the button's members are
    // destroyed.
    repeat_timer_.Stop();
}

const WindowClassSpec* CGenericButton::GetWindowClass() const {
    static const WindowClassSpec request{u"BUTTON", 0xB, 0};
    return &request;
}

int CGenericButton::GetStateFlags() {
    // Bit 0x2 is never set, so at most 0x1D comes out. That means the initial last_state_flags_ of
    // 0xFFFF matches no state, and the first mouse move always repaints.
    int flags = 0;
    if (IsEnabled()) flags |= 0x1;
    if (IsChecked()) flags |= 0x4;
    if (IsPressed()) flags |= 0x8;
    if (IsHighlighted()) flags |= 0x10;
    return flags;
}

void CGenericButton::OnMouseEnter() {
    // Entering or leaving always repaints. Recording the flags here stops the next move from
    // repainting a second time for the same change.
    Invalidate(true, false);
    last_state_flags_ = GetStateFlags();
}

void CGenericButton::OnMouseLeave() {
    Invalidate(true, false);
    last_state_flags_ = GetStateFlags();
}

void CGenericButton::OnMouseMove(Point) {
    int flags = GetStateFlags();
    // A move repaints only when the hover, press, check or enabled state changes, not on every
    // mouse position.
    if (flags != last_state_flags_) Invalidate(true, false);
    last_state_flags_ = flags;
}

void CGenericButton::OnMouseDrag(Point p) {
    OnMouseMove(p);
}

// The point can be null: OnRepeat calls this with nullptr. Each repeat repaints, and StartRepeat
// leaves the running timer alone.
void CGenericButton::OnLeftButtonDown(const Point*) {
    Invalidate(true, false);
    if (face_option_) repeat_timer_.StartRepeat();
}

void CGenericButton::OnLeftButtonUp(Point point) {
    Invalidate(true, false);
    last_state_flags_ = GetStateFlags();
    Rect client = GetClientRect();
    // The test includes the right and bottom edges. A press dragged off the button and released
    // outside sends no click.
    bool inside = point.x >= client.left && point.x <= client.right && point.y >= client.top &&
                  point.y <= client.bottom;
    if (inside) OnClick(point);
    // The timer stops after the click, so a repeat cannot follow the release.
    if (face_option_) repeat_timer_.Stop();
}

void CGenericButton::OnClick(Point point) {
    // An action code of 0 means the click sends nothing.
    if (GetActionCode() != 0) OnControlAction(this, &point, GetActionCode());
}

void CGenericButton::OnFocusChanged(bool) {
    // Painted with the control the focus goes to (or came from), and shown with it.
    if (IsTabStop()) Invalidate(false, false);
}

void CGenericButton::OnRepeat() {
    // A button disabled while held stops repeating instead of replaying the press.
    if (IsEnabled()) {
        OnLeftButtonDown(nullptr);
    } else {
        repeat_timer_.Stop();
    }
}

void CGenericButton::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect client = GetClientRect();
    // The whole client area gets the background even when the button is hidden. Only the face and
    // content depend on IsVisible.
    draw.FillRect(client, GetBackgroundColor(draw));
    Rect box = client;
    int w = GetLayoutWidth(), h = GetLayoutHeight();
    // With a layout size, the box is centred in the client area. For example, a client of 0..100
    // by 0..40 with w 60 and h 20 gives {20, 10, 80, 30}, which padding 2 turns into {22, 12, 78,
    // 28}. Without a layout size, the client rectangle is used.
    if (w > 0 && h > 0) {
        box.left = (client.left + client.right - w) / 2;
        box.top = (client.top + client.bottom - h) / 2;
        box.right = box.left + w;
        box.bottom = box.top + h;
    }
    int pad = GetPadding();
    box = {box.left + pad, box.top + pad, box.right - pad, box.bottom - pad};
    if (IsVisible()) {
        DrawFace(draw, box, IsEnabled(), nullptr);
        DrawContent(draw, box);
    }
    draw.EndBuffer();
}

void CGenericButton::DrawFace(ControlDraw& draw, const Rect& rect, bool enabled,
                              const float* ticks) {
    draw.BeginBuffer();
    // The outlines for the ellipse and the rounded rectangle use a rectangle one unit smaller at
    // the right and bottom. Style 1 and the theme faces get the full rect.
    Rect r{rect.left, rect.top, rect.right - 1, rect.bottom - 1};
    COLORREF back = GetBackgroundColor(draw);
    COLORREF text = draw.GetTextColor();
    COLORREF light = ControlDraw::LightenColor(draw.GetThemeColor8());
    bool hot = IsHighlighted(), pressed = IsPressed(), checked = IsChecked();
    // A custom colour of -1 means none. Any other value is used as a COLORREF fill.
    bool custom = custom_color_ != -1;
    COLORREF custom_c = static_cast<COLORREF>(custom_color_);
    if (style_ == 1) {
        // An idle style-1 face is flat: the background with a lighter outline. Any hover, press or
        // check hands drawing to the theme face.
        if (!hot && !pressed && !checked) {
            draw.FillRect(rect, back);
            draw.DrawSmoothRectOutline(rect, ControlDraw::LightenColor(back));
        } else {
            draw.DrawButtonFace(rect, enabled, hot, pressed, checked, HasFocus(), &back, 0,
                                nullptr);
        }
    } else if (style_ == 3) {
        COLORREF f = back, o = light;
        if (enabled) {
            // Style 3 checks states in order: pressed and checked, then checked, then pressed.
            // Focus then replaces the outline before hover can, and a custom colour replaces the
            // fill in every enabled state.
            if (pressed && checked) {
                f = ControlDraw::DarkenColor(text);
                o = ControlDraw::LightenColor(f);
            } else if (checked) {
                f = text;
                o = ControlDraw::DarkenColor(ControlDraw::DarkenColor(text));
            } else if (pressed) {
                f = ControlDraw::LightenColor(back);
                o = ControlDraw::LightenColor(f);
            }
            if (HasFocus()) {
                o = text;
            } else if (hot) {
                o = ControlDraw::LightenColor(text);
            }
            if (custom) {
                f = custom_c;
                if (pressed) o = ControlDraw::DarkenColor(ControlDraw::DarkenColor(text));
            }
        } else if (checked) {
            o = draw.GetThemeColor10();
            f = ControlDraw::DarkenColor(o);
        } else {
            o = draw.GetPanelColor();
            f = ControlDraw::DarkenColor(o);
        }
        draw.FillEllipse(r, f, false, false);
        draw.DrawEllipse(r, o);
        // A face in a fixed colour close to its row's (the white matte on Silver, the black one
        // on Black) gets a ring in the text colour around its outline, so that it shows.
        if (enabled && custom && ControlDraw::ColorDistance(f, back) < kFaceContrast)
            draw.DrawEllipse({r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, text);
    } else if (style_ == 4) {
        COLORREF f = back, o = light;
        if (enabled) {
            // A hovered face with text is filled in the text colour. DrawContent matches this by
            // drawing that text in the background colour.
            if (hot) {
                o = ControlDraw::LightenColor(text);
                if (!GetText().empty()) f = text;
            }
            if (pressed && checked) {
                o = draw.GetThemeColor8();
            } else if (checked) {
                o = ControlDraw::DarkenColor(ControlDraw::DarkenColor(text));
            } else if (pressed) {
                o = ControlDraw::LightenColor(draw.GetPanelColor());
            }
            // The focus outline shows only on a face that is neither pressed nor checked.
            if (!pressed && !checked && HasFocus()) o = text;
            if (custom) {
                f = custom_c;
                if (pressed) o = ControlDraw::DarkenColor(ControlDraw::DarkenColor(text));
            }
        } else {
            o = draw.GetPanelColor();
            f = ControlDraw::DarkenColor(o);
        }
        // With any corner selection the ends are half-round: a face 30 high gets radius 14. With
        // selection 0 it gets a fixed radius of 2.
        int radius = corners_ != 0 ? (r.bottom - r.top) / 2 - 1 : 2;
        // Half a unit is taken off each side for the scaled fill. Truncating back gives the
        // outline's integer rect: left 10 becomes 10.5 and then 10, and right 99 becomes 98.5 and
        // then 98.
        RectF rf{static_cast<float>(r.left) + 0.5f, static_cast<float>(r.top) + 0.5f,
                 static_cast<float>(r.right) - 0.5f, static_cast<float>(r.bottom) - 0.5f};
        draw.FillRoundRectPartScaled(rf, f, corners_, static_cast<float>(radius), false);
        Rect ri{static_cast<int>(rf.left), static_cast<int>(rf.top), static_cast<int>(rf.right),
                static_cast<int>(rf.bottom)};
        draw.DrawRoundRectOutlinePart(ri, o, radius, corners_);
        // A tab stop with the keyboard: a ring inside the outline in the colour of the face's
        // text, which a white face's outline alone would not show.
        if (enabled && !pressed && !checked && HasFocus() && IsTabStop()) {
            const COLORREF ring = custom                      ? custom_c ^ 0xFFFFFFu
                                  : hot && !GetText().empty() ? back
                                                              : text;
            // The ring sits 2 units inside the outline, with its radius reduced by 2 but never
            // below 0.
            draw.DrawRoundRectOutlinePart({ri.left + 2, ri.top + 2, ri.right - 2, ri.bottom - 2},
                                          ring, std::max(radius - 2, 0), corners_);
        }
        if (ticks != nullptr) {
            // ticks[0] holds the entry count, including itself. Entries 1 to n-1 are fractions of
            // the width, and zero or negative ones are skipped. For example, a face from 0 to 200
            // with a tick of 0.25 gets a line at x 50.
            int n = static_cast<int>(ticks[0]);
            for (int i = 1; i < n; ++i) {
                if (ticks[i] <= 0) continue;
                int x = static_cast<int>(static_cast<float>(ri.left) +
                                         static_cast<float>(ri.right - ri.left) * ticks[i]);
                draw.DrawSmoothLine({x, ri.top}, {x, ri.bottom - 1}, o);
            }
        }
    } else {
        COLORREF face_colour = GetFaceColor(draw);
        // Other styles go to the theme's face with style_ and GetFaceColor. The focus look comes
        // from ShowsFocus, which push buttons also answer for the default button.
        draw.DrawButtonFace(rect, enabled, hot, pressed, checked, ShowsFocus(), &back, style_,
                            &face_colour);
    }
    draw.EndBuffer();
}

void CGenericButton::DrawContent(ControlDraw& draw, const Rect& rect) {
    draw.BeginBuffer();
    bool enabled = IsEnabled();
    int image = image_id_;
    // The disabled image replaces the normal one only when the button is disabled and an id above
    // 0 is set.
    if (!enabled && disabled_image_id_ > 0) image = disabled_image_id_;
    COLORREF colour = enabled ? draw.GetTextColor() : draw.GetDisabledTextColor();
    std::u16string text = GetText();
    if (style_ == 4)
        for (char16_t& c : text) c = static_cast<char16_t>(std::towupper(c));
    bool custom = custom_color_ != -1;
    COLORREF custom_c = static_cast<COLORREF>(custom_color_);
    bool hot = IsHighlighted(), pressed = IsPressed(), checked = IsChecked();
    // With both text and an image, the image takes a square cell at its side: width equals height
    // for positions 0 (left) and 2 (right), height equals width for position 1 (top). The cell is
    // clipped to the box, and the text takes the rest, 2 units away.
    if (!text.empty() && image > 0) {
        Rect cell = rect;
        // With text alignment 1, the image is also moved 2 units in from the edge it sits on.
        if (GetTextAlignment() == 1) {
            if (image_position_ == 0) cell.left += 2;
            if (image_position_ == 1) cell.top += 2;
            if (image_position_ == 2) cell.right -= 2;
        }
        if (image_position_ == 0) cell.right = std::min(cell.left + cell.Height(), rect.right);
        if (image_position_ == 2) cell.left = std::max(cell.right - cell.Height(), rect.left);
        if (image_position_ == 1) cell.bottom = std::min(cell.top + cell.Width(), rect.bottom);
        draw.DrawResourceImage(cell, image, 0);
        Rect tr = rect;
        if (image_position_ == 0) tr.left = cell.right + 2;
        if (image_position_ == 2) tr.right = cell.left - 2;
        if (image_position_ == 1) tr.top = cell.bottom + 2;
        // Checked but not pressed: the text is the inverse of the custom colour, or the fallback
        // colour when there is none.
        if (enabled && checked && !pressed)
            colour = custom ? (custom_c ^ 0xFFFFFFu) : draw.GetFallbackColor();
        draw.DrawText(text, GetFontId(), tr, colour, GetTextAlignment(), false);
    } else if (!text.empty()) {
        if (enabled) {
            COLORREF back = GetBackgroundColor(draw);
            if (custom) {
                colour = custom_c ^ 0xFFFFFFu;
            } else if ((hot && style_ == 4) || (style_ == 3 && pressed && checked)) {
                colour = back;
            } else if (checked && !pressed) {
                colour = back ^ 0xFFFFFFu;
            }
        }
        // The text is placed in the face as DrawFace outlines it: one unit in at the right
        // and the bottom.
        Rect tr = rect;
        tr.right -= 1;
        tr.bottom -= 1;
        if (GetTextAlignment() != 1) {
            // This is the same radius as DrawFace's style 4. For a face 30 high, x is 14 and each
            // rounded end takes 12 units from the text.
            int x = corners_ != 0 ? (rect.bottom - rect.top) / 2 - 1 : 2;
            if (corners_ != 0 && x > -1) {
                // Only a rounded end takes room from the text: a face rounded on one side
                // (joined to its neighbour on the other) keeps the text's room there.
                int inset = x - 2;
                if (RoundedLeft(corners_)) tr.left += inset;
                if (RoundedRight(corners_)) tr.right -= inset;
            }
        }
        draw.DrawText(text, GetFontId(), tr, colour, GetTextAlignment(), false);
    } else if (image > 0) {
        // The image-only button pads a second time inside the box that Paint has already padded,
        // then draws the image with image_margin_.
        int pad = GetPadding();
        Rect r{rect.left + pad, rect.top + pad, rect.right - pad, rect.bottom - pad};
        draw.DrawResourceImage(r, image, image_margin_);
    }
    draw.EndBuffer();
}

// ---- Push, OK and Cancel buttons ----

CPushButton::CPushButton(CGenericContainer* parent, const char16_t* text)
    : CGenericButton(parent, text) {
    // Push buttons use text alignment 1.
    SetTextAlignment(1);
}

COLORREF CPushButton::GetFaceColor(ControlDraw& draw) {
    // Unfocused, the default push button gets a face twice as light as theme colour 8. Once
    // focused, it uses the generic face colour.
    if (default_ && !HasFocus())
        return ControlDraw::LightenColor(ControlDraw::LightenColor(draw.GetThemeColor8()));
    return CGenericButton::GetFaceColor(draw);
}

bool CPushButton::OnKeyDown(std::uint32_t key) {
    // Keys go through only on an enabled tab stop. Any key that is not handled returns false, so
    // the dialog still receives it.
    if (!tab_stop_ || !IsEnabled()) return false;
    if (key == platform::VK_SPACE) {
        // Space only arms the button, and its release in OnKeyUp clicks it. Enter clicks at once.
        space_down_ = true;
        return true;
    }
    if (key != platform::VK_RETURN) return false;
    OnClick({});
    return true;
}

bool CPushButton::OnKeyUp(std::uint32_t key) {
    // The flag is cleared whatever the outcome. A release is consumed whenever Space went down
    // here, but it clicks only if the button is still enabled.
    if (key != platform::VK_SPACE || !std::exchange(space_down_, false)) return false;
    if (IsEnabled()) OnClick({});
    return true;
}

COKButton* COKButton::Construct(CGenericContainer* container, const char16_t* text) {
    // The button is built for this container and handed to AddChildOrDelete, and its result is
    // cast back to the button type.
    return static_cast<COKButton*>(container->AddChildOrDelete(new COKButton(container, text)));
}

CCancelButton* CCancelButton::Construct(CGenericContainer* container, const char16_t* text) {
    return static_cast<CCancelButton*>(
        container->AddChildOrDelete(new CCancelButton(container, text)));
}

void COKButton::OnClick(Point) {
    CGenericDialog* d = GetDialog();
    // The dialog's OnOK can refuse. Only when it agrees does the dialog end, with result 1. With
    // no dialog, the click does nothing.
    if (d != nullptr && d->OnOK()) d->EndWithResult(1);
}

void CCancelButton::OnClick(Point) {
    CGenericDialog* d = GetDialog();
    // OnCancel gets false and can refuse as well. Its agreement ends the dialog with result 2.
    if (d != nullptr && d->OnCancel(false)) d->EndWithResult(2);
}
