/*
 * Implements the theme-dependent part of the drawing interface. Colours come from two fixed grey
 * tables indexed by theme: theme 1 picks the second column and any other value the first. They are
 * then scaled by the brightness and by the preview and thumbnail levels, which the constructor and
 * SetContext read from the preference source. Colour arithmetic works per 8-bit channel on the
 * red-low COLORREF layout. The composite faces only choose colours and then call the device's pure
 * virtual primitives, and the float wrappers truncate to whole units before calling the integer
 * primitives.
 */
#include "toolkit/control_draw.h"

#include <algorithm>
#include <cstdlib>

#include "platform/draw/canvas.h"
#include "toolkit/generic_control.h"
#include "toolkit/toolkit_sources.h"

namespace {

// Grey levels of the thirteen theme colours: {Black, Silver}.
constexpr int kThemeGreys[13][2] = {{0, 231},   {231, 0},  {0, 224},  {144, 103}, {224, 240},
                                    {135, 240}, {80, 208}, {48, 192}, {96, 224},  {64, 160},
                                    {128, 224}, {16, 48},  {71, 71}};

// Image ids of the same picture in the two themes, searched in this order.
constexpr int kThemeImageIds[17][2] = {
    {10001, 11001}, {10002, 11002}, {2108, 2208},   {10023, 11023}, {10003, 11003}, {10004, 11004},
    {10005, 11005}, {10006, 11006}, {10007, 11007}, {10008, 10008}, {10009, 10009}, {10012, 10012},
    {10018, 11018}, {10020, 11020}, {10024, 11024}, {10025, 11025}, {203, 10203}};

// Channel accessors for the COLORREF layout: red in the low byte, green next, blue in bits 16-23.
int R(COLORREF c) {
    return c & 0xFF;
}
int G(COLORREF c) {
    return (c >> 8) & 0xFF;
}
int B(COLORREF c) {
    return (c >> 16) & 0xFF;
}
// Packs the channels without masking them, so each argument must already be in 0-255; a larger
// value would spill into the neighbouring channel.
COLORREF Rgb(int r, int g, int b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
COLORREF Grey(int g) {
    return Rgb(g, g, g);
}

}  // namespace

// Reading the preferences here and in SetContext means a drawer given a new context picks up the
// current theme and levels.
ControlDraw::ControlDraw(CGenericControl* context) : context_(context) {
    ReadThemePreferences();
}

void ControlDraw::SetContext(CGenericControl* context) {
    context_ = context;
    ReadThemePreferences();
}

void ControlDraw::ReadThemePreferences() {
    // Without a context, the class defaults stay: theme 0, brightness 80, and levels 50 and 20.
    if (context_ == nullptr) return;
    sk::ThemePreferences p = sk::ReadThemePreferenceSource();
    SetTheme(p.theme);
    SetBrightness(p.brightness);
    SetPreviewBackgroundLevel(p.preview_level);
    SetThumbnailBackgroundLevel(p.thumbnail_level);
}

// Two thirds of the face grey: 2 * 240 / 3 = 160, so the result is grey 160 on all three channels.
COLORREF ControlDraw::GetSystemFaceColor() const {
    const int face = 240;  // the classic button face grey
    return Grey(2 * face / 3);
}

// Takes 16-bit channels and keeps only the high byte of each: 0xFFFF gives 255, 0x01FF gives 1,
// and bits above 16 are masked off.
COLORREF ControlDraw::MakeColor(unsigned r, unsigned g, unsigned b) {
    return Rgb((r >> 8) & 0xFF, (g >> 8) & 0xFF, (b >> 8) & 0xFF);
}

COLORREF ControlDraw::GetThemeColor(int number) const {
    // The cast to unsigned turns negative numbers into huge values, so this one comparison sends
    // both negatives and numbers above 12 to the fallback colour.
    auto n = static_cast<unsigned>(number);
    if (n > 12) return GetFallbackColor();
    // The table grey is shifted up to 16 bits only for MakeColor to shift it back down, so the
    // result is the table value on every channel.
    unsigned v = static_cast<unsigned>(kThemeGreys[n][theme_ == 1 ? 1 : 0]);
    return MakeColor(v << 8, v << 8, v << 8);
}

// Either id of a pair maps to the pair's id for the current theme, and the first matching pair
// wins; ids in no pair come back unchanged. Example under theme 1: both 10001 and 11001 give
// 11001.
int ControlDraw::MapImageIdForTheme(int id) const {
    for (const auto& pair : kThemeImageIds)
        if (pair[0] == id || pair[1] == id) return pair[theme_ == 1 ? 1 : 0];
    return id;
}

// Theme 1 always gets white. Otherwise brightness b gives the factor b/400 + 0.75. With the
// default 80 that is 0.95, and 0.95 * 65535 truncates to 62258, which divided by 256 is 243, so
// the result is grey 243.
COLORREF ControlDraw::GetBrightnessGrey() const {
    if (theme_ == 1) return GetWhiteColor();
    float x = static_cast<float>(brightness_) / 400.0f + 0.75f;
    return Grey(static_cast<int>(x * 65535.0f) / 256);
}

// Theme colour 1 is scaled by the same brightness factor as in GetBrightnessGrey; under theme 1 it
// is returned unscaled.
COLORREF ControlDraw::GetTextColor() const {
    COLORREF c = GetThemeColor(1);
    if (theme_ == 1) return c;
    float x = static_cast<float>(brightness_) / 400.0f + 0.75f;
    // Each channel v becomes floor(256 * v * x) / 256, which is v * x truncated. For v = 231 and x
    // = 0.95: 56179 / 256 = 219.
    auto scale = [x](int v) { return static_cast<int>(256.0f * static_cast<float>(v) * x) / 256; };
    return Rgb(scale(R(c)), scale(G(c)), scale(B(c)));
}

// Levels are percentages, and integer division truncates at each step: level 50 gives 50 * 65535 /
// 100 = 32767, and 32767 / 256 = 127.
COLORREF ControlDraw::GetPreviewBackgroundColor() const {
    return Grey(preview_level_ * 65535 / 100 / 256);
}

COLORREF ControlDraw::GetThumbnailBackgroundColor() const {
    return Grey(thumbnail_level_ * 65535 / 100 / 256);
}

COLORREF ControlDraw::DarkenColor(COLORREF c) {
    // Each channel becomes (224v - 3584) / 256, about seven eighths of v minus 14. Channels below
    // 16 go to 0, so no channel goes negative. For v = 160: (35840 - 3584) / 256 = 126.
    auto d = [](int v) { return v < 16 ? 0 : (224 * v - 3584) / 256; };
    return Rgb(d(R(c)), d(G(c)), d(B(c)));
}

COLORREF ControlDraw::LightenColor(COLORREF c) {
    // Each channel becomes (288v + 3584) / 256, about nine eighths of v plus 14. From 216 up the
    // channel is pinned to 255; v = 215 gives 65504 / 256 = 255, so nothing exceeds a byte.
    auto l = [](int v) { return v >= 216 ? 255 : (288 * v + 3584) / 256; };
    return Rgb(l(R(c)), l(G(c)), l(B(c)));
}

// Weight 1 gives a and weight 0 gives b. The clamp to 0-65535 keeps out-of-range weights from
// producing channels outside a byte. Example: channels 200 and 100 with weight 0.25 give (12800 +
// 19200) / 256 = 125.
COLORREF ControlDraw::BlendColors(COLORREF a, COLORREF b, float w) {
    auto mix = [w](int x, int y) {
        float v = 256.0f * static_cast<float>(x) * w + 256.0f * static_cast<float>(y) * (1.0f - w);
        int t = static_cast<int>(std::clamp(v, 0.0f, 65535.0f));
        return t / 256;
    };
    return Rgb(mix(R(a), R(b)), mix(G(a), G(b)), mix(B(a), B(b)));
}

// Black against grey 160 gives 160. Only the worst channel counts, so two colours differing by 5
// in every channel score 5.
int ControlDraw::ColorDistance(COLORREF a, COLORREF b) {
    return std::max({std::abs(R(a) - R(b)), std::abs(G(a) - G(b)), std::abs(B(a) - B(b))});
}

namespace {
// The casts truncate toward zero rather than rounding, so 2.9 becomes 2 and -0.5 becomes 0.
Rect Truncated(const RectF& r) {
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
            static_cast<int>(r.bottom)};
}
}  // namespace

void ControlDraw::DrawRoundRectOutlineScaled(const RectF& r, COLORREF c, float diameter) {
    DrawRoundRectOutline(Truncated(r), c, static_cast<int>(diameter));
}

void ControlDraw::DrawRoundRectOutlinePartScaled(const RectF& r, COLORREF c, float diameter,
                                                 int corners) {
    DrawRoundRectOutlinePart(Truncated(r), c, static_cast<int>(diameter), corners);
}

void ControlDraw::FillRoundRectScaled(const RectF& r, COLORREF c, float diameter, bool shadow) {
    FillRoundRect(Truncated(r), c, static_cast<int>(diameter), shadow);
}

// The trailing float and bool are ignored; only the rectangle, the colour and the corners reach
// the primitive.
void ControlDraw::FillRoundRectPartScaled(const RectF& r, COLORREF c, int corners, float, bool) {
    FillRoundRectPart(Truncated(r), c, corners);
}

std::u16string ControlDraw::FitText(const std::u16string& text, int font_id, int width) {
    const auto measure = [&](const std::u16string& line) {
        int w = 0;
        MeasureText(line, font_id, &w, nullptr, false);
        return w;
    };
    // An empty string, or one that already fits, comes back unchanged and without the ellipsis.
    if (text.empty() || measure(text) <= width) return text;
    // The ends of the characters, a surrogate pair being one: the cut is at one of them.
    std::vector<std::size_t> ends;
    // ends[k] is the length in code units of the first k+1 characters. A high surrogate followed
    // by a low one counts as one character; a lone surrogate counts as one on its own.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        ends.push_back(i + 1);
    }
    // The longest start that fits with the ellipsis after it (widths grow with the length).
    std::size_t fits = 0, low = 1, high = ends.size();
    // This is a binary search over the number of whole characters kept. low starts at 1, so mid is
    // at least 1 and ends[mid - 1] stays in range. fits stays 0 when not even one character plus
    // the ellipsis fits.
    while (low <= high && high > 0) {
        const std::size_t mid = low + (high - low) / 2;
        if (measure(text.substr(0, ends[mid - 1]) + u"\u2026") <= width) {
            fits = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // Example: for "abcdef", where "abc…" fits and "abcd…" does not, the result is "abc…". When
    // fits is 0, only the ellipsis is returned.
    return (fits == 0 ? std::u16string() : text.substr(0, ends[fits - 1])) + u"\u2026";
}

// Fewer than two points draw nothing. Each segment is drawn on its own, so inner points are drawn
// by two segments.
void ControlDraw::DrawSmoothPolyline(const std::vector<Point>& points, COLORREF c) {
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        DrawSmoothSegment(points[i], points[i + 1], c);
}

void ControlDraw::GetStateColors(COLORREF* fill, COLORREF* frame, bool enabled, bool hot,
                                 bool pressed, bool checked, bool focused, bool has_text,
                                 const COLORREF* face_in, int style, const COLORREF* text_in) {
    // Defaults: the fill is the given face or the panel colour, and the frame is theme colour 8
    // lightened. Styles other than 3 and 4 return exactly these.
    COLORREF face = face_in ? *face_in : GetPanelColor();
    COLORREF text = text_in ? *text_in : GetTextColor();
    COLORREF c8 = GetThemeColor8();
    COLORREF f = face;
    COLORREF o = LightenColor(c8);
    auto done = [&] {
        if (fill) *fill = f;
        if (frame) *frame = o;
    };
    if (style != 3 && style != 4) return done();
    // A disabled control ignores hot, pressed and focus. A checked one gets a darkened theme
    // colour 10 as fill with theme colour 10 as frame; an unchecked one gets a darkened panel
    // colour with the panel colour as frame.
    if (!enabled) {
        if (checked) {
            f = DarkenColor(GetThemeColor10());
            o = GetThemeColor10();
        } else {
            f = DarkenColor(GetPanelColor());
            o = GetPanelColor();
        }
        return done();
    }
    // Style 4 keeps the face as fill except when hot with text, where the text colour fills it.
    // Pressed returns early, so its frame overrides the hot, checked and focused frames.
    if (style == 4) {
        if (hot) {
            o = LightenColor(text);
            if (has_text) f = text;
        }
        if (pressed) {
            o = checked ? c8 : LightenColor(GetPanelColor());
            return done();
        }
        if (checked) {
            o = LightenColor(LightenColor(c8));
        } else if (focused) {
            o = text;
        }
        return done();
    }
    // Style 3: a hot frame is set first and survives only when the control is not pressed and not
    // checked. Pressed fills with a darkened text colour or a lightened face and frames with that
    // fill lightened. Checked and focused both fill with the text colour.
    if (hot) o = LightenColor(text);
    if (pressed) {
        f = checked ? DarkenColor(text) : LightenColor(face);
        o = LightenColor(f);
        return done();
    }
    if (checked) {
        f = text;
        o = DarkenColor(DarkenColor(text));
    } else if (focused) {
        f = text;
    }
    done();
}

void ControlDraw::FillControlBackground(Rect* rect, bool outer, bool raised,
                                        const COLORREF* colour) {
    // A null rectangle draws nothing. Otherwise two nested outlines are drawn, and the rectangle
    // shrinks by one on the right and bottom so the caller can keep insetting from it.
    if (rect == nullptr) return;
    // The outer ring is the given colour, lightened when raised and darkened when sunken, or theme
    // colour 10 or 11 without one. Without outer, the ring takes the context's background colour,
    // and it is skipped when there is no context.
    if (outer) {
        COLORREF c = colour ? (raised ? LightenColor(*colour) : DarkenColor(*colour))
                            : GetThemeColor(raised ? 10 : 11);
        DrawSmoothRectOutline(*rect, c);
    } else if (context_ != nullptr) {
        DrawSmoothRectOutline(*rect, context_->GetBackgroundColor(*this));
    }
    rect->right -= 1;
    rect->bottom -= 1;
    COLORREF inner;
    // The inner ring is the given colour darkened twice only when raised with a colour. Otherwise
    // it is theme colour 12, lightened for a frame that is neither outer nor raised.
    if (raised && colour) {
        inner = DarkenColor(DarkenColor(*colour));
    } else {
        inner = GetThemeColor12();
        if (!outer && !raised) inner = LightenColor(inner);
    }
    DrawSmoothRectOutline(*rect, inner);
}

void ControlDraw::DrawButtonFace(const Rect& rect, bool enabled, bool hot, bool pressed,
                                 bool checked, bool show_focus, const COLORREF* face_in, int style,
                                 const COLORREF* focus) {
    COLORREF panel = GetPanelColor();
    // Style 2 at rest is a flat face with a lightening gradient, and its frame is one step lighter
    // when hot. It returns before the bevelled path below.
    if (style == 2 && !pressed && !checked) {
        COLORREF face = face_in ? *face_in : panel;
        FillRect(rect, face);
        COLORREF frame = LightenColor(face);
        if (hot) frame = LightenColor(frame);
        Rect inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
        GradientFillRect(inner, LightenColor(face), face, true);
        DrawSmoothRectOutline(rect, frame);
        return;
    }
    Rect r = rect;
    // The double frame leaves r one unit smaller at the right and bottom; the next line insets it
    // by one more unit on every side.
    FillControlBackground(&r, true, true, face_in);
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    COLORREF top = GetThemeColor(8);
    COLORREF bottom = GetThemeColor(7);
    // The gradient runs from theme colour 8 to theme colour 7 at rest. Pressed and checked makes
    // it flat theme 8; pressed alone makes it flat panel; checked alone runs from theme 8
    // lightened twice to one step lighter still. A disabled button is flat theme 10 when checked,
    // else flat panel.
    if (enabled) {
        if (pressed && checked) {
            bottom = top;
        } else if (pressed) {
            top = bottom = panel;
        } else if (checked) {
            top = LightenColor(LightenColor(GetThemeColor8()));
            bottom = LightenColor(top);
        }
    } else {
        top = bottom = checked ? GetThemeColor(10) : panel;
    }
    if (hot && enabled) top = LightenColor(top);
    // Pressed or checked draws a panel-coloured outline and moves the face's top-left corner in by
    // one unit before filling.
    if (pressed || checked) {
        DrawSmoothRectOutline(r, panel);
        r.left += 1;
        r.top += 1;
    }
    GradientFillRect(r, top, bottom, true);
    DrawSmoothRectOutline(r, top);
    // The focus outline is drawn only at rest, so a pressed or checked button never shows focus.
    if (enabled && !pressed && !checked && show_focus)
        DrawSmoothRectOutline(r, focus ? *focus : GetTextColor());
}

void ControlDraw::DrawCheckBox(const Rect& rect, std::vector<float> ticks, bool shadow,
                               bool enabled, bool hot, bool pressed, bool checked, bool focused,
                               int shape, int corners, const COLORREF* face_in,
                               const COLORREF* text_in) {
    COLORREF face = face_in ? *face_in : GetPanelColor();
    COLORREF c8 = GetThemeColor(8);
    COLORREF frame = LightenColor(c8);
    COLORREF text = text_in ? *text_in : GetTextColor();
    COLORREF fill = face;
    // Pressed and checked gets a plain theme-8 frame over the face. Checked at rest gets a doubly
    // lightened frame and, for shape 3, a fill in the text colour.
    if (enabled) {
        if (checked) {
            if (pressed) {
                frame = c8;
                fill = face;
            } else {
                frame = LightenColor(LightenColor(c8));
                fill = shape == 3 ? text : face;
            }
        } else {
            fill = face;
            if (pressed) frame = LightenColor(GetPanelColor());
        }
        // Hot replaces any frame chosen above with the text colour lightened. Filling with the
        // text colour when hot needs shape 4 and a caller-given text colour.
        if (hot) {
            if (shape == 4 && text_in) fill = text;
            frame = LightenColor(GetTextColor());
        }
    } else {
        fill = checked ? DarkenColor(GetThemeColor(10)) : DarkenColor(GetPanelColor());
    }
    // Shape 3 is an ellipse. Other shapes are a rounded rectangle of diameter 2, or, when corners
    // is non-zero, only those corners with -1 passed as the diameter.
    auto outline = [&](COLORREF c) {
        if (shape == 3) {
            DrawEllipse(rect, c);
        } else if (corners == 0) {
            DrawRoundRectOutline(rect, c, 2);
        } else {
            DrawRoundRectOutlinePart(rect, c, -1, corners);
        }
    };
    if (shape == 3) {
        FillEllipse(rect, fill, shadow, false);
    } else if (corners == 0) {
        FillRoundRect(rect, fill, 2, shadow);
    } else {
        FillRoundRectPart(rect, fill, corners);
    }
    outline(frame);
    // The focus outline goes over the normal one, and its colour then also colours the tick lines.
    if (enabled && !pressed && !checked && focused) {
        frame = text;
        outline(frame);
    }
    // Each tick is a vertical line at fraction f across the width, running from top to bottom - 1.
    // With f = 0.5 on a rectangle from 10 to 30, it lands at x = 20.
    for (float f : ticks) {
        int x = static_cast<int>(static_cast<float>(rect.left) +
                                 static_cast<float>(rect.right - rect.left) * f);
        DrawSmoothLine({x, rect.top}, {x, rect.bottom - 1}, frame);
    }
}

// Bitmaps from CreateDibSection are owned by the drawer. Deleting goes by the pointer alone, so it
// needs no context, and deleting a null pointer does nothing.
void ControlDraw::DeleteGdiObject(HBITMAP bitmap) {
    delete bitmap;
}
