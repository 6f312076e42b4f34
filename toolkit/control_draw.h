// The drawing interface every control paints through: theme colours, colour arithmetic,
// shapes, text, images, buffering and clipping. Theme colours and the composite faces
// (button face, check-box body, double frame) are implemented here; the primitives by the
// drawing device (WinControlDC) or by the recording test double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"

using COLORREF = std::uint32_t;  // red in bits 0-7, green 8-15, blue 16-23
using platform::Point;
using platform::Rect;

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
};

namespace platform::draw {
class Surface;
}
typedef struct _cairo cairo_t;
// A device bitmap made by CreateDibSection (an opaque image the drawer owns until
// DeleteGdiObject), and the drawing context CreateMemoryDC returns.
using HBITMAP = platform::draw::Surface*;
using HDC = cairo_t*;

class CGenericControl;

class ControlDraw {
  public:
    explicit ControlDraw(CGenericControl* context);
    virtual ~ControlDraw() = default;

    CGenericControl* GetContext() const { return context_; }
    void SetContext(CGenericControl* context);

    // Fixed colours.
    virtual COLORREF GetBlackColor() const { return 0x000000; }
    virtual COLORREF GetWhiteColor() const { return 0xFFFFFF; }
    virtual COLORREF GetSystemFaceColor() const;
    virtual COLORREF GetFallbackColor() const { return 0x000000; }
    virtual COLORREF GetRedColor() const { return 0x0000FF; }
    // From 16-bit channels: only the high byte of each reaches the colour.
    static COLORREF MakeColor(unsigned r, unsigned g, unsigned b);
    // The colour as 0xRRGGBB, the form the window system layer takes colours in.
    static std::uint32_t ToRgb(COLORREF c) {
        return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
    }
    COLORREF GetFullWhiteColor() const { return MakeColor(65535, 65535, 65535); }

    // Theme colours.
    COLORREF GetBrightnessGrey() const;
    COLORREF GetTextColor() const;
    COLORREF GetDisabledTextColor() const { return GetThemeColor(3); }
    COLORREF GetDialogBackgroundColor() const { return GetThemeColor(0); }
    COLORREF GetThemeColor2() const { return GetThemeColor(2); }
    COLORREF GetThemeColor4() const { return GetThemeColor(4); }
    COLORREF GetThemeColor5() const { return GetThemeColor(5); }
    COLORREF GetPreviewBackgroundColor() const;
    COLORREF GetThumbnailBackgroundColor() const;
    COLORREF GetThemeColor10() const { return GetThemeColor(10); }
    COLORREF GetCaptionColor() const { return GetThemeColor(9); }
    COLORREF GetPanelColor() const { return GetThemeColor(6); }
    COLORREF GetThemeColor7() const { return GetThemeColor(7); }
    COLORREF GetThemeColor8() const { return GetThemeColor(8); }
    COLORREF GetThemeColor11() const { return GetThemeColor(11); }
    COLORREF GetThemeColor12() const { return GetThemeColor(12); }
    COLORREF GetThemeColor(int number) const;
    int MapImageIdForTheme(int id) const;

    // Colour arithmetic.
    static COLORREF DarkenColor(COLORREF c);
    static COLORREF LightenColor(COLORREF c);
    static COLORREF BlendColors(COLORREF a, COLORREF b, float weight);
    // The largest difference of one channel between two colours.
    static int ColorDistance(COLORREF a, COLORREF b);

    // Primitives (units of 96 dpi; the device scales them).
    virtual void DrawSmoothLine(Point a, Point b, COLORREF c) = 0;
    virtual void DrawSmoothSegment(Point a, Point b, COLORREF c) = 0;
    virtual void DrawSmoothRectOutline(const Rect& r, COLORREF c) = 0;
    virtual void DrawRoundRectOutline(const Rect& r, COLORREF c, int diameter) = 0;
    void DrawRoundRectOutlineScaled(const RectF& r, COLORREF c, float diameter);
    virtual void DrawRoundRectOutlinePart(const Rect& r, COLORREF c, int diameter, int corners) = 0;
    void DrawRoundRectOutlinePartScaled(const RectF& r, COLORREF c, float diameter, int corners);
    virtual void DrawLine(const Rect& r, COLORREF c) = 0;  // dotted frame
    void DrawLineAlt(const Rect& r, COLORREF c) { DrawLine(r, c); }
    virtual void FillRectScaled(const Rect& r, COLORREF c, int alpha) = 0;
    virtual void FillRect(const Rect& r, COLORREF c) = 0;
    virtual void FillRoundRect(const Rect& r, COLORREF c, int diameter, bool shadow) = 0;
    void FillRoundRectScaled(const RectF& r, COLORREF c, float diameter, bool shadow);
    virtual void FillRoundRectPart(const Rect& r, COLORREF c, int corners) = 0;
    void FillRoundRectPartScaled(const RectF& r, COLORREF c, int corners, float, bool);
    virtual void DrawEllipse(const Rect& r, COLORREF c) = 0;
    virtual void FillEllipse(const Rect& r, COLORREF c, bool shadow, bool outside) = 0;
    virtual void DrawResourceImage(const Rect& r, int image_id, int margin) = 0;
    virtual void FillPolygon(const std::vector<Point>& points, COLORREF c) = 0;
    virtual void DrawPolyline(const std::vector<Point>& points, COLORREF c) = 0;
    // Anti-aliased fill of the polygon through all the points.
    virtual void FillSmoothPolygon(const std::vector<Point>& points, COLORREF c) = 0;
    // Anti-aliased segments between consecutive points.
    void DrawSmoothPolyline(const std::vector<Point>& points, COLORREF c);
    virtual void GradientFillRect(const Rect& r, COLORREF a, COLORREF b, bool vertical) = 0;
    virtual void FillRoundRectBlend(const Rect& r, COLORREF a, COLORREF b, COLORREF c, int mode,
                                    int diameter) = 0;
    virtual void FillRoundRectGradient(const Rect& r, COLORREF a, COLORREF b, int mode,
                                       int diameter) = 0;
    virtual void FillOutsideRoundShape(const Rect& r, COLORREF c) = 0;
    virtual void DrawText(const std::u16string& text, int font_id, const Rect& r, COLORREF c,
                          int alignment, bool wrap) = 0;
    virtual void MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                             bool wrap) = 0;
    // The line as it fits `width`: whole when it does, else cut after as many characters as
    // leave room for a "\u2026" put after them (never inside a surrogate pair); the "\u2026"
    // alone when not one character fits.
    std::u16string FitText(const std::u16string& text, int font_id, int width);
    // 24-bit blue-green-red rows (stride rounded up to 4), converted from the embedded
    // profile (when given) and to the monitor's profile for colour-managed contexts.
    virtual void DrawBitmapColorManaged(const std::uint8_t* pixels, int width, int lines, Point at,
                                        const std::uint8_t* profile, std::size_t profile_size) = 0;
    virtual void BeginBuffer() = 0;
    virtual void EndBuffer() = 0;
    virtual void SetClipRect(const Rect& r) = 0;

    // Device bitmaps: a tile is drawn into its bitmap once (CreateMemoryDC redirects the
    // drawing to it until StretchBlit shows it and drawing returns to the window) and shown
    // again later without converting anything. Only the window drawer makes them; others
    // return null and draw nothing.
    virtual HBITMAP CreateDibSection(const Rect& r) { return nullptr; }
    // Deletes a bitmap made by CreateDibSection; needs no context.
    virtual void DeleteGdiObject(HBITMAP bitmap);
    virtual HDC CreateMemoryDC(HBITMAP bitmap) { return nullptr; }
    // Destination in units: one to one when its rounded size equals the source's, else a
    // nearest-neighbour stretch.
    virtual void StretchBlit(const Rect& source, const RectF& destination) {}

    // Composite faces.
    void DrawButtonFace(const Rect& rect, bool enabled, bool hot, bool pressed, bool checked,
                        bool show_focus, const COLORREF* face, int style, const COLORREF* focus);
    void DrawCheckBox(const Rect& rect, std::vector<float> ticks, bool shadow, bool enabled,
                      bool hot, bool pressed, bool checked, bool focused, int shape, int corners,
                      const COLORREF* face, const COLORREF* text);
    void FillControlBackground(Rect* rect, bool outer, bool raised, const COLORREF* colour);
    void GetStateColors(COLORREF* fill, COLORREF* frame, bool enabled, bool hot, bool pressed,
                        bool checked, bool focused, bool has_text, const COLORREF* face, int style,
                        const COLORREF* text);

    int GetTheme() const { return theme_; }
    void SetTheme(int v) { theme_ = v; }
    int GetBrightness() const { return brightness_; }
    void SetBrightness(int v) { brightness_ = v; }
    int GetPreviewBackgroundLevel() const { return preview_level_; }
    void SetPreviewBackgroundLevel(int v) { preview_level_ = v; }
    int GetThumbnailBackgroundLevel() const { return thumbnail_level_; }
    void SetThumbnailBackgroundLevel(int v) { thumbnail_level_ = v; }

  private:
    void ReadThemePreferences();

    CGenericControl* context_ = nullptr;
    int theme_ = 0;
    int brightness_ = 80;
    int preview_level_ = 50;
    int thumbnail_level_ = 20;
};
