/*
 * Implements two value components drawn inside a host control: a drop-down box that keeps parallel
 * lists of texts, values and enabled flags and offers them in a context menu, and a right-aligned
 * numeric edit box. Edit boxes share one blink timer, created with the first live box and deleted
 * with the last, which flips the caret of each box that is editing. An edit begins with a press or
 * a handled key, which records the value at its start. Each keystroke rebuilds the text from the
 * current value, edits it and writes it back through WriteFromText, which keeps the value between
 * the minimum and maximum. Return or Escape ends the edit, Escape restoring the recorded value,
 * and leaves the whole text selected.
 */
#include "toolkit/value_boxes.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "toolkit/context_menu.h"

namespace {

// The longest text that digit keys and pasting let the box hold; a digit typed into a text already
// this long is dropped.
constexpr int kMaxText = 20;
// A caret past any text stands at its end: a selection from 0 to it covers the whole text,
// however long the value's text grows or shrinks meanwhile.
constexpr int kTextEnd = std::numeric_limits<int>::max();

// The decimal integer at the start of a text: an optional sign, then digits (0 without any).
// Long digit runs saturate far outside any setting's range.
long long LeadingInteger(const std::u16string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        v = std::min<long long>(v * 10 + (text[i] - u'0'), 1LL << 40);
    return negative ? -v : v;
}

// Upper-cases only the letters a to z; every other character passes unchanged.
std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

// The count of edit boxes constructed and not yet destroyed; the shared timer exists only while it
// is above zero.
int g_live_edit_boxes = 0;
CValueEditBoxTimer* g_blink_timer = nullptr;

}  // namespace

// ---- Drop-down box ----

void CValueDropDownBox::AddItemText(const std::u16string& text) {
    // The item's value is its position, so texts added only through here map the values 0, 1, 2…
    // to their indices.
    AddItem(text, static_cast<std::int32_t>(texts_.size()), true);
}

void CValueDropDownBox::AddItem(const std::u16string& text, std::int32_t value, bool enabled) {
    texts_.push_back(text);
    values_.push_back(value);
    enabled_.push_back(enabled);
}

void CValueDropDownBox::AddSeparator() {
    // A separator is an item whose value is kSeparator; OpenList turns it into a menu separator.
    AddItem(u"", kSeparator, true);
}

void CValueDropDownBox::ClearItems() {
    texts_.clear();
    values_.clear();
    enabled_.clear();
}

std::int32_t CValueDropDownBox::GetItemValue(int index) const {
    // With no items the value is 0; an out-of-range index is clamped to the first or last item,
    // e.g. index 7 of three items reads the third.
    if (values_.empty()) return 0;
    index = std::clamp(index, 0, static_cast<int>(values_.size()) - 1);
    return values_[static_cast<std::size_t>(index)];
}

int CValueDropDownBox::GetCurrentIndex() const {
    // The first item whose value equals the current value; 0 when none matches, so an unknown
    // value shows the first text.
    const std::int32_t v = GetValue();
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i] == v) return static_cast<int>(i);
    return 0;
}

std::u16string CValueDropDownBox::GetCurrentText() const {
    if (texts_.empty()) return {};
    return texts_[static_cast<std::size_t>(GetCurrentIndex())];
}

void CValueDropDownBox::OpenList(const Point*) {
    CContextMenu menu;
    // Disabled items are left out of the menu. Menu ids are the values plus one, so a value of 0
    // still gets id 1, and a result of 0 or below changes nothing.
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (!enabled_[i]) continue;
        if (values_[i] == kSeparator) {
            menu.AddSeparator();
        } else {
            menu.AddItem(texts_[i], values_[i] + 1, 0, 0, nullptr);
        }
    }
    // Checks the current value's entry, using the same plus-one id.
    menu.CheckItem(GetValue() + 1, true);
    const Rect r = GetHostRect();
    // The menu opens at the box's lower-left corner.
    const int chosen = menu.Track(GetHost(), {r.left, r.bottom});
    if (chosen > 0 && chosen != kSeparator) SetValue(chosen - 1);
}

void CValueDropDownBox::Paint(ControlDraw& draw) {
    CGenericControl* host = GetHost();
    if (host == nullptr) return;
    Rect R = GetHostRect();
    // The outer rectangle is taken one pixel in from the right and bottom, then inset by margin_
    // on every side.
    R.right -= 1;
    R.bottom -= 1;
    R = {R.left + margin_, R.top + margin_, R.right - margin_, R.bottom - margin_};
    const int font = host->GetFontId();
    // With no rounded corners and one of these font ids, the arrow is smaller (half 1) and its
    // column a fixed 15 wide; otherwise the column is as wide as the box is high, which makes it
    // square.
    const bool compact = corners_ == 0 && (font == 7 || font == 8 || font == 9);
    const int half = compact ? 1 : 2;
    const int column = compact ? 15 : R.Height();
    Rect F{R.left, R.top, R.right - column, R.bottom};
    COLORREF face = host->GetBackgroundColor(draw);
    auto* button = dynamic_cast<CGenericButton*>(host);
    const bool hot = host->IsHighlighted();
    const bool pressed = button != nullptr && button->IsPressed();
    // Style 1 draws a flat fill with a lightened outline while the box is neither hot nor pressed;
    // every other case draws a button face, with style 1 passed on as 0.
    auto draw_face = [&](const Rect& r) {
        if (box_style_ == 1 && !hot && !pressed) {
            draw.FillRect(r, face);
            draw.DrawSmoothRectOutline(r, ControlDraw::LightenColor(face));
        } else {
            draw.DrawButtonFace(r, host->IsEnabled(), hot, pressed, false, false, &face,
                                box_style_ == 1 ? 0 : box_style_, nullptr);
        }
    };
    // For styles 1 and 2 the arrow column starts 2 pixels inside the face, so the two faces
    // overlap there.
    const Rect arrow_column{F.right - (box_style_ == 1 || box_style_ == 2 ? 2 : 0), R.top, R.right,
                            R.bottom};
    if (box_style_ == 4) {
        // Style 4 draws the whole box as one control, with a tick at the fraction where the arrow
        // column begins; e.g. a column of 20 in a width of 100 gives 0.8.
        std::vector<float> ticks{R.Width() > 0 ? 1.0f - static_cast<float>(column) /
                                                            static_cast<float>(R.Width())
                                               : 1.0f};
        draw.DrawCheckBox(R, ticks, false, host->IsEnabled(), hot, pressed, false, host->HasFocus(),
                          box_style_, corners_, &face, nullptr);
    } else {
        draw_face(F);
        draw_face(arrow_column);
    }
    COLORREF colour = draw.GetTextColor();
    if (hot) colour = ControlDraw::LightenColor(colour);
    if (!host->IsEnabled()) colour = draw.GetDisabledTextColor();
    // A downward triangle centred in the arrow column: with half 2 it spans 8 pixels across and 4
    // down.
    const int cx = (arrow_column.left + R.right) / 2, cy = (R.top + R.bottom) / 2;
    std::vector<Point> tri{{cx - 2 * half, cy - half}, {cx + 2 * half, cy - half}, {cx, cy + half}};
    draw.FillPolygon(tri, colour);
    // Repeating the first point closes the outline, so the polyline traces all three edges over
    // the fill.
    tri.push_back(tri.front());
    draw.DrawPolyline(tri, colour);
    Rect text{F.left + 4, F.top + 4, F.right - 3, F.bottom - 2};
    const std::u16string shown = Upper(GetCurrentText());
    int alignment = host->GetTextAlignment();
    // A text wider than its place takes the face's room up to the arrow column, and when even
    // that is too narrow it starts at the left, so that its beginning reads rather than both
    // ends cut. Its left edge stays where it is, clear of the field's rounded outline.
    int width = 0, height = 0;
    CGenericControl::MeasureText(shown, font, &width, &height, false);
    if (width > text.Width()) {
        text.right = F.right - 1;
        if (width > text.Width()) alignment = 0;
    }
    draw.DrawText(shown, font, text, colour, alignment, false);
}

// ---- Edit box ----

CValueEditBox::CValueEditBox(CGenericControl* host, CValueHolder* source)
    : CValueComponent(host, source) {
    if (g_live_edit_boxes++ == 0) {
        // The first box created starts the shared timer; later boxes only register with it.
        g_blink_timer = new CValueEditBoxTimer;
        g_blink_timer->Start(500);
    }
    g_blink_timer->boxes.insert(this);
}

CValueEditBox::~CValueEditBox() {
    // Unregistering before the timer may be deleted keeps later ticks from reaching this box.
    g_blink_timer->boxes.erase(this);
    if (--g_live_edit_boxes == 0) {
        delete g_blink_timer;
        g_blink_timer = nullptr;
    }
}

CValueEditBoxTimer* CValueEditBox::GetBlinkTimer() {
    return g_blink_timer;
}

void CValueEditBoxTimer::OnTimer() {
    for (CValueEditBox* box : boxes) {
        // Boxes not editing keep their caret state; editing boxes flip it and repaint their host.
        if (!box->IsEditing()) continue;
        box->SetCaretVisible(!box->IsCaretVisible());
        box->GetHost()->Invalidate(false, false);
    }
}

bool CValueEditBox::IsEditing() const {
    CGenericControl* host = GetHost();
    // Editing means the host exists, is enabled and has the keyboard focus; painting, blinking and
    // the cursor all follow this test.
    return host != nullptr && host->IsEnabled() && host->HasFocus();
}

std::u16string CValueEditBox::GetValueText() const {
    CValueHolder* s = GetValueSource();
    const int kind = s ? s->GetKind() : 0;
    const std::int32_t v = GetValue();
    // Kinds 0 and 1 show plain decimal. Kinds 2 and 3 put "+" before positive values, so 5 shows
    // as "+5" and 0 shows with no sign. Any other kind shows nothing.
    switch (kind) {
        case 0:
        case 1:
            return DecimalText(v);
        case 2:
        case 3: {
            std::u16string text = DecimalText(v);
            if (v > 0) text.insert(text.begin(), u'+');
            return text;
        }
        default:
            return {};
    }
}

std::vector<int> CValueEditBox::MeasurePositions(const std::u16string& text,
                                                 ControlDraw* draw) const {
    CGenericControl* host = GetHost();
    const int font = host != nullptr ? host->GetFontId() : 0;
    // With a draw context the measurement goes through it; without one, as from CharIndexAt, the
    // static measurer is used.
    auto width = [&](const std::u16string& t) {
        int w = 0;
        if (draw != nullptr) {
            draw->MeasureText(t, font, &w, nullptr, false);
        } else {
            CGenericControl::MeasureText(t, font, &w, nullptr, false);
        }
        return w;
    };
    // The text stands right-aligned in the box less its 2-unit margin; each character begins
    // where the width of the text from it on (measured with a digit after it, so that the
    // character's own spacing counts) reaches left of that edge.
    const int right = GetHostRect().right - 2;
    const int zero = width(u"0");
    // One entry per caret place, text.size() + 1 of them; the last, after the final character, is
    // the right edge itself.
    std::vector<int> positions(text.size() + 1, right);
    for (std::size_t i = 0; i < text.size(); ++i)
        positions[i] = right - (width(text.substr(i) + u"0") - zero);
    return positions;
}

int CValueEditBox::CharIndexAt(int x) const {
    // The places of the last editing paint, when they belong to the text shown; before the box
    // has been painted for editing, or after its value changed since, they are measured now,
    // so that the first click puts the caret where it lands.
    const std::u16string text = GetValueText();
    const std::vector<int> positions = positions_text_ == text && !positions_.empty()
                                           ? positions_
                                           : MeasurePositions(text, nullptr);
    // Left of the first place gives 0, and a point from place i up to place i+1 gives i+1, so a
    // press over a character puts the caret after it. Right of the last place gives the length;
    // with places 84, 92 and 100, x 85 gives 1.
    if (x < positions.front()) return 0;
    const int length = static_cast<int>(positions.size()) - 1;
    for (int i = 0; i < length; ++i)
        if (x >= positions[static_cast<std::size_t>(i)] &&
            x < positions[static_cast<std::size_t>(i) + 1])
            return i + 1;
    return length;
}

void CValueEditBox::Paint(ControlDraw& draw) {
    CGenericControl* host = GetHost();
    if (host == nullptr) return;
    Rect r = GetHostRect();
    const COLORREF background = host->GetBackgroundColor(draw);
    draw.FillRect(r, background);
    const int font = host->GetFontId();
    // Editing draws a framed field with the text right-aligned, records the caret places, then
    // overlays the selection and the caret.
    if (IsEditing()) {
        draw.FillRect(r, draw.GetBrightnessGrey());
        Rect frame = r;
        draw.FillControlBackground(&frame, true, false, &background);
        r = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        const std::u16string text = GetValueText();
        draw.DrawText(text, font, r, draw.GetFallbackColor(), 2, false);
        // Stored with the text they belong to, so CharIndexAt reuses them only while the shown
        // text is unchanged.
        positions_ = MeasurePositions(text, &draw);
        positions_text_ = text;
        const int length = static_cast<int>(text.size());
        // caret_ may be kTextEnd after SelectAll; clamping turns that into the end of the text.
        const int caret = std::min(caret_, length);
        if (HasSelection(text)) {
            // The selected span is filled, and its characters are redrawn in the brightness grey,
            // left-aligned within the span.
            const int a = std::min(caret, anchor_), b = std::max(caret, anchor_);
            const Rect span{positions_[static_cast<std::size_t>(a)], r.top,
                            positions_[static_cast<std::size_t>(b)], r.bottom};
            draw.FillRect(span, draw.GetThemeColor(10));
            draw.DrawText(text.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)),
                          font, span, draw.GetBrightnessGrey(), 0, false);
        }
        if (caret_visible_) {
            // The caret is a one-pixel bar just left of its place.
            const int x = positions_[static_cast<std::size_t>(caret)] - 1;
            draw.FillRect({x, r.top, x + 1, r.bottom - 1}, draw.GetFallbackColor());
        }
        return;
    }
    r = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    COLORREF colour = draw.GetTextColor();
    if (host->IsHighlighted()) colour = ControlDraw::LightenColor(colour);
    if (!host->IsEnabled()) colour = draw.GetDisabledTextColor();
    // A nonzero auto_option_ shows a value of 0 as "Auto" outside editing.
    const std::u16string text = auto_option_ != 0 && GetValue() == 0 ? u"Auto" : GetValueText();
    draw.DrawText(text, font, r, colour, 2, false);
    // An enabled, highlighted box gets an outline darker than its background.
    if (host->IsEnabled() && host->IsHighlighted()) {
        Rect box = GetHostRect();
        draw.DrawSmoothRectOutline({box.left, box.top + 1, box.right, box.bottom - 1},
                                   ControlDraw::DarkenColor(background));
    }
}

void CValueEditBox::OnMouseDown(const Point* p) {
    if (p == nullptr) return;
    // Only the first press of an edit records the start value, so Escape returns to the value
    // before every press and key of that edit.
    if (!edit_start_) edit_start_ = GetValue();
    caret_ = CharIndexAt(p->x);
    // A press clears the selection; dragging from it starts a new one.
    anchor_ = -1;
    caret_visible_ = true;
    mouse_selecting_ = true;
}

void CValueEditBox::OnMouseDrag(const Point* p) {
    if (!mouse_selecting_ || p == nullptr) return;
    const int at = CharIndexAt(p->x);
    // The anchor is set where the drag began, but only once the pointer leaves that caret place;
    // reaching that place again drops the selection.
    if (anchor_ < 0 && at != caret_) anchor_ = caret_;
    caret_ = at;
    if (anchor_ == caret_) anchor_ = -1;
    caret_visible_ = true;
}

bool CValueEditBox::OnSetCursor(Point p) {
    CGenericControl* host = GetHost();
    if (host == nullptr || !HitTest(p) || !IsEditing()) return false;
    host->SetTextCursor();
    return true;
}

bool CValueEditBox::HasSelection(const std::u16string& text) const {
    const int length = static_cast<int>(text.size());
    // A selection needs an anchor inside the text that differs from the caret clamped to the text;
    // anchor 0 with caret kTextEnd covers the whole of any non-empty text.
    return anchor_ >= 0 && anchor_ <= length && anchor_ != std::min(caret_, length);
}

void CValueEditBox::DeleteSelection(std::u16string* text) {
    if (!HasSelection(*text)) return;
    const int caret = std::min(caret_, static_cast<int>(text->size()));
    const int a = std::min(caret, anchor_), b = std::max(caret, anchor_);
    text->erase(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    caret_ = a;
    anchor_ = -1;
}

bool CValueEditBox::WriteFromText(const std::u16string& text, int old_caret, int old_anchor) {
    // The text is read only as far as its digits go, so trailing non-digits are ignored; e.g.
    // "12a" writes 12.
    const long long v = LeadingInteger(text);
    // Only a value between the minimum and maximum is written.
    if (v >= GetMinimum() && v <= GetMaximum()) {
        SetValue(static_cast<std::int32_t>(v));
        caret_visible_ = true;
        // The text shown may differ from the one edited: "+" before a positive value, a
        // leading 0 dropped, a text without digits read as "0". The caret keeps its distance
        // from the end, so that the digits typed next go where they would have in the edited
        // text (behind the "0" of an emptied box, behind a digit that replaced a selection).
        const int edited = static_cast<int>(text.size());
        // E.g. editing "15" with the caret at 1, for a signed kind: the value is shown as "+15",
        // from_end is 1, and the caret lands at 2, still before the 5.
        const int from_end = edited - std::min(caret_, edited);
        caret_ = std::max(0, static_cast<int>(GetValueText().size()) - from_end);
        return true;
    }
    // Refused: the text stays as it was, the caret and selection too.
    caret_ = old_caret;
    anchor_ = old_anchor;
    return true;
}

void CValueEditBox::SelectAll() {
    // kTextEnd as the caret keeps the whole text selected, whatever its length at the next paint.
    anchor_ = 0;
    caret_ = kTextEnd;
    caret_visible_ = true;
}

void CValueEditBox::EndEdit() {
    // Forgetting the start value makes the next press or handled key begin a new edit.
    edit_start_.reset();
    SelectAll();
}

bool CValueEditBox::OnKeyDown(std::uint32_t key) {
    if (key == platform::VK_RETURN || key == platform::VK_ESCAPE) {
        // Return and Escape are taken only during an edit; otherwise they pass on to the caller.
        if (!edit_start_) return false;
        if (key == platform::VK_ESCAPE && *edit_start_ != GetValue()) SetValue(*edit_start_);
        EndEdit();
        return true;
    }
    const std::int32_t before = GetValue();
    const bool handled = EditKey(key);
    // The first handled key of an edit records the value from before it, as a press does.
    if (handled && !edit_start_) edit_start_ = before;
    return handled;
}

bool CValueEditBox::EditKey(std::uint32_t key) {
    std::u16string text = GetValueText();
    const int length = static_cast<int>(text.size());
    const int old_caret = caret_;
    const int old_anchor = anchor_;
    const bool shift = IsShiftKeyDown();
    const bool ctrl = IsCtrlKeyDown();
    int digit = -1;
    if (key >= '0' && key <= '9') digit = static_cast<int>(key - '0');
    // Keys 0x60 to 0x69 also map to the digits 0 to 9.
    if (key >= 0x60 && key <= 0x69) digit = static_cast<int>(key - 0x60);
    // A digit replaces any selection and goes in at the caret; with Ctrl held it falls through to
    // the other keys.
    if (digit >= 0 && !ctrl) {
        const int anchor_before = anchor_;
        DeleteSelection(&text);
        // At kMaxText characters the digit is swallowed, and nothing changes.
        if (static_cast<int>(text.size()) >= kMaxText) return true;
        const std::size_t cut = text.size();
        const int at = std::min(caret_, static_cast<int>(text.size()));
        text.insert(text.begin() + at, 1, static_cast<char16_t>(u'0' + digit));
        if (anchor_before > 0 && (cut == 2 || cut == 3)) text.resize(cut);
        caret_ = at + 1;
        return WriteFromText(text, old_caret, old_anchor);
    }
    const long long magnitude = std::llabs(static_cast<long long>(GetValue()));
    // These two keys write the magnitude and its negation; e.g. -7 becomes 7 with the first, and
    // stays -7 with the second.
    if (key == 0x6B || (key == 0xBB && shift))
        return WriteFromText(DecimalText(magnitude), old_caret, old_anchor);
    if (key == 0x6D || (key == 0xBD && !shift))
        return WriteFromText(DecimalText(-magnitude), old_caret, old_anchor);
    // With a selection, both keys delete it. Otherwise 0x08 erases the character before the caret
    // and moves the caret back, and the other key erases the one after it. At the start or the end
    // of the text, respectively, nothing happens.
    if (key == 0x08 || key == 0x2E) {
        if (HasSelection(text)) {
            DeleteSelection(&text);
        } else {
            const int caret = std::min(caret_, length);
            if (key == 0x08) {
                if (caret == 0) return true;
                text.erase(static_cast<std::size_t>(caret - 1), 1);
                caret_ = caret - 1;
            } else {
                if (caret >= length) return true;
                text.erase(static_cast<std::size_t>(caret), 1);
            }
        }
        return WriteFromText(text, old_caret, old_anchor);
    }
    // Ctrl+V inserts the clipboard text at the caret in place of any selection. It is refused
    // outright when clipboard text and current text together exceed kMaxText. Ctrl+C and Ctrl+X
    // copy the selection, and Ctrl+X deletes it only when the copy succeeded.
    if (ctrl && (key == 'C' || key == 'X' || key == 'V')) {
        platform::WindowSystem* ui = Ui();
        if (key == 'V') {
            std::u16string pasted;
            if (ui == nullptr || !ui->GetClipboardText(&pasted) || pasted.empty()) return true;
            if (pasted.size() + text.size() > static_cast<std::size_t>(kMaxText)) return true;
            DeleteSelection(&text);
            const int at = std::min(caret_, static_cast<int>(text.size()));
            text.insert(static_cast<std::size_t>(at), pasted);
            caret_ = at + static_cast<int>(pasted.size());
            return WriteFromText(text, old_caret, old_anchor);
        }
        if (!HasSelection(text)) return true;
        const int caret = std::min(caret_, length);
        const int a = std::min(caret, anchor_), b = std::max(caret, anchor_);
        const bool copied =
            ui != nullptr && ui->SetClipboardText(text.substr(static_cast<std::size_t>(a),
                                                              static_cast<std::size_t>(b - a)));
        if (key == 'X' && copied) {
            DeleteSelection(&text);
            return WriteFromText(text, old_caret, old_anchor);
        }
        return true;
    }
    // 0x24 and 0x23 move the caret to the start and the end, 0x25 and 0x27 one place left and
    // right. Shift extends a selection from where the caret stood; without it the selection is
    // dropped.
    if (key == 0x24 || key == 0x23 || key == 0x25 || key == 0x27) {
        const int caret = std::min(caret_, length);
        if (shift) {
            if (anchor_ < 0) anchor_ = caret;
        } else {
            anchor_ = -1;
        }
        if (key == 0x24) caret_ = 0;
        if (key == 0x23) caret_ = length;
        if (key == 0x25 && caret > 0) caret_ = caret - 1;
        if (key == 0x27 && caret < length) caret_ = caret + 1;
        if (anchor_ == caret_) anchor_ = -1;
        caret_visible_ = true;
        return true;
    }
    // Any other key is left to the caller and does not begin an edit.
    return false;
}
