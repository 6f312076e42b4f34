// The drawing device of the user interface, on Cairo with text through Pango.
//
// Coordinates are in the caller's units; SetScale() maps them to device pixels (the DPI
// factors). Integer coordinates name pixel corners for fills and pixel centres for 1-unit
// lines, so a frame from (l, t) to (r - 1, b - 1) lies on the rectangle's outer pixels.
// Colours are 0x00BBGGRR words (red in the low byte), as the toolkit stores them.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace platform::draw {

using Color = std::uint32_t;

inline Color Rgb(int r, int g, int b) {
    return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline int RedOf(Color c) {
    return c & 0xFF;
}
inline int GreenOf(Color c) {
    return (c >> 8) & 0xFF;
}
inline int BlueOf(Color c) {
    return (c >> 16) & 0xFF;
}

struct PointF {
    float x = 0;
    float y = 0;
};

struct FontSpec {
    int height = -12;  // negative: character height in units, as the toolkit's fonts give it
    int weight = 400;  // 700 = bold
    std::string family = "Trebuchet MS";
};

enum class TextAlign { Left = 0, Center = 1, Right = 2 };

enum class GradientMode { Horizontal = 0, Vertical = 1, ForwardDiagonal = 2, BackwardDiagonal = 3 };

// An image the drawer can paint or draw into: ARGB32, premultiplied.
class Surface {
  public:
    Surface() = default;
    Surface(int width, int height);
    explicit Surface(cairo_surface_t* adopt);  // takes the reference
    ~Surface();
    Surface(Surface&& other) noexcept;
    Surface& operator=(Surface&& other) noexcept;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    static Surface FromPng(const std::vector<std::uint8_t>& bytes);
    // 24-bit rows, blue-green-red, top row first; stride = width * 3 rounded up to 4.
    static Surface FromBgr24(const std::uint8_t* pixels, int width, int lines);

    bool Valid() const { return surface_ != nullptr; }
    int Width() const;
    int Height() const;
    cairo_surface_t* Get() const { return surface_; }
    // The pixel as 0x00BBGGRR (alpha dropped); for tests.
    Color PixelAt(int x, int y) const;
    int AlphaAt(int x, int y) const;
    bool WritePng(const std::string& path) const;

  private:
    cairo_surface_t* surface_ = nullptr;
};

// Where images by resource id come from (PNG resources, the toolkit's bitmaps).
using ImageLookup = std::function<const std::vector<std::uint8_t>*(int id)>;
void SetImageLookup(ImageLookup lookup);

class Canvas {
  public:
    explicit Canvas(cairo_t* cr);  // not owned
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* Cairo() const { return cr_; }
    void SetScale(float sx, float sy);
    float ScaleX() const { return sx_; }
    float ScaleY() const { return sy_; }

    // Solid, not anti-aliased.
    void FillRect(const Rect& r, Color c);
    void FillRectAlpha(const Rect& r, Color c, int alpha);
    void DottedFrame(const Rect& r, Color c);
    void FillPolygon(const std::vector<Point>& points, Color c);
    void Polyline(const std::vector<Point>& points, Color c);

    // Anti-aliased.
    void SmoothLine(Point a, Point b, Color c);
    void SmoothRectOutline(const Rect& r, Color c);
    void RoundRectOutline(const Rect& r, Color c, int diameter);
    void FillRoundRect(const Rect& r, Color c, int diameter, bool shadow);
    // Corner selections 1..7 (see CornerPath); 0 outlines all corners with `diameter`.
    void RoundRectOutlinePart(const Rect& r, Color c, int diameter, int corners);
    void FillRoundRectPart(const Rect& r, Color c, int corners);
    void EllipseOutline(const Rect& r, Color c);
    void FillEllipse(const Rect& r, Color c, bool shadow, bool outside);
    // Two-colour gradient: vertical a at the top; horizontal a at the right edge.
    void GradientRect(const Rect& r, Color a, Color b, bool vertical);
    // Gradient over the rectangle through the stops, filling the round rectangle.
    void FillRoundRectGradient(const Rect& r, const std::vector<Color>& stops, GradientMode mode,
                               int diameter);
    // The rectangle minus the ellipses, filled; each ellipse outlined in `outline`.
    void FillOutsideEllipses(const Rect& r, const std::vector<Rect>& holes, Color fill,
                             Color outline);

    // Text in the font; vertically centred in single-line mode.
    void DrawText(const std::u16string& text, const FontSpec& font, const Rect& r, Color c,
                  TextAlign align, bool wrap);
    // Width and height of the text; wrapping at *width when wrap.
    void MeasureText(const std::u16string& text, const FontSpec& font, int* width, int* height,
                     bool wrap) const;

    // Images.
    void DrawSurface(const Surface& s, int x, int y, int width, int height);
    // Nearest-neighbour stretch of a source rectangle to a destination.
    void StretchSurface(const Surface& s, const Rect& src, const Rect& dst);
    // Source pixels equal to `key` are left out.
    void TransparentBlit(const Surface& s, const Rect& dst, Color key);
    void Blit24(const std::uint8_t* bgr, int width, int lines, Point at);
    // The image's rectangle in device pixels, one to one, at the point's place on the device.
    void BlitDevice(const Surface& s, const Rect& src, Point at);
    // Places an image inside r as the toolkit's resource images are placed.
    static Rect PlaceImage(const Rect& r, int image_w, int image_h, int margin);
    bool DrawImageById(const Rect& r, int id, int margin);

    // Clipping in device pixels; ResetClip removes it.
    void ClipDeviceRect(const Rect& device);
    void ResetClip();

    // Buffering brackets: the target is already an off-screen image, so drawing goes straight
    // to it; nested pairs are counted and each end removes the clip.
    void BeginBuffer();
    void EndBuffer();
    int BufferDepth() const { return buffer_depth_; }

  private:
    void SetColor(Color c, double alpha = 1.0);
    void RoundRectPath(const Rect& r, int diameter);
    void CornerPath(const Rect& r, int corners);
    // Edges in the caller's units turned into device pixels, rounded half up as control
    // rectangles and clips are.
    struct DeviceEdges {
        double left, top, right, bottom;
    };
    DeviceEdges SnapToDevice(double left, double top, double right, double bottom) const;
    // Strokes the outline that `path` adds for r (in the caller's units) one device pixel wide.
    template <typename AddPath>
    void StrokeDeviceOutline(const Rect& r, Color c, AddPath&& path);
    void SoftShadow();
    void ApplyMatrix();

    cairo_t* cr_;
    cairo_matrix_t base_matrix_{};
    std::vector<cairo_rectangle_t> base_clip_;  // device pixels
    bool has_base_clip_ = false;
    float sx_ = 1.0f;
    float sy_ = 1.0f;
    int buffer_depth_ = 0;
};

// Installs the bundled font alias (the toolkit's UI font to DejaVu Sans) once per process.
bool InstallFontAliases();

}  // namespace platform::draw
