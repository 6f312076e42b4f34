// The drawing device behind ControlDraw: draws on a Cairo context through platform/draw,
// in units of 96 dpi scaled to device pixels by the DPI factors.
#pragma once

#include <cairo.h>

#include <memory>

#include "platform/draw/device_bitmap.h"
#include "platform/ui/standard_controls.h"

#include "platform/draw/canvas.h"
#include "platform/draw/color_management.h"
#include "toolkit/control_draw.h"

// Display transforms per monitor, filled as colour-managed controls meet monitors.
extern platform::draw::MonitorProfiles g_MonitorProfiles;

// The font of a FontId (heights in units; scaled ones follow the vertical DPI factor).
platform::draw::FontSpec GetDialogFont(int font_id, bool scaled);
// The same font in the form the window layer's stand-in controls take with WM_SETFONT.
platform::ControlFont GetDialogControlFont(int font_id, bool scaled);

class WinControlDC : public ControlDraw {
  public:
    WinControlDC(CGenericControl* context, cairo_t* cr);
    ~WinControlDC() override;

    // The context drawn on now: the window's, or a bitmap's between CreateMemoryDC and
    // StretchBlit.
    cairo_t* GetDC() const { return Dc().Cairo(); }
    platform::draw::Canvas& Canvas() { return Dc(); }
    void ApplyDpiTransform();

    void DrawSmoothLine(Point a, Point b, COLORREF c) override;
    void DrawSmoothSegment(Point a, Point b, COLORREF c) override;
    void DrawSmoothRectOutline(const Rect& r, COLORREF c) override;
    void DrawRoundRectOutline(const Rect& r, COLORREF c, int diameter) override;
    void DrawRoundRectOutlinePart(const Rect& r, COLORREF c, int diameter, int corners) override;
    void DrawLine(const Rect& r, COLORREF c) override;
    void FillRectScaled(const Rect& r, COLORREF c, int alpha) override;
    void FillRect(const Rect& r, COLORREF c) override;
    void FillRoundRect(const Rect& r, COLORREF c, int diameter, bool shadow) override;
    void FillRoundRectPart(const Rect& r, COLORREF c, int corners) override;
    void DrawEllipse(const Rect& r, COLORREF c) override;
    void FillEllipse(const Rect& r, COLORREF c, bool shadow, bool outside) override;
    void DrawResourceImage(const Rect& r, int image_id, int margin) override;
    void FillPolygon(const std::vector<Point>& points, COLORREF c) override;
    void DrawPolyline(const std::vector<Point>& points, COLORREF c) override;
    void FillSmoothPolygon(const std::vector<Point>& points, COLORREF c) override;
    void GradientFillRect(const Rect& r, COLORREF a, COLORREF b, bool vertical) override;
    void FillRoundRectBlend(const Rect& r, COLORREF a, COLORREF b, COLORREF c, int mode,
                            int diameter) override;
    void FillRoundRectGradient(const Rect& r, COLORREF a, COLORREF b, int mode,
                               int diameter) override;
    void FillOutsideRoundShape(const Rect& r, COLORREF c) override;
    void DrawText(const std::u16string& text, int font_id, const Rect& r, COLORREF c, int alignment,
                  bool wrap) override;
    void MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                     bool wrap) override;
    void DrawBitmapColorManaged(const std::uint8_t* pixels, int width, int lines, Point at,
                                const std::uint8_t* profile, std::size_t profile_size) override;
    void BeginBuffer() override;
    void EndBuffer() override;
    void SetClipRect(const Rect& r) override;
    HBITMAP CreateDibSection(const Rect& r) override;
    HDC CreateMemoryDC(HBITMAP bitmap) override;
    void StretchBlit(const Rect& source, const RectF& destination) override;

    // Measurement without a paint (a scratch surface).
    static void MeasureTextUnscaled(const std::u16string& text, int font_id, int* width,
                                    int* height, bool wrap);

  private:
    platform::draw::Canvas& Dc() const;
    // The display transform of the context's monitor, or null (no context, not colour
    // managed, or an sRGB monitor).
    const platform::draw::ColorTransform* MonitorTransform() const;

    cairo_t* own_cr_ = nullptr;  // when made without a context
    std::unique_ptr<platform::draw::Canvas> canvas_;
    struct MemoryDC;
    std::unique_ptr<MemoryDC> memory_;
};

// Makes sure the monitors of the control have entries in g_MonitorProfiles.
void LoadMonitorProfiles(CGenericControl* control);
