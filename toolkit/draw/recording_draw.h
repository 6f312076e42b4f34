// A drawer that records the calls made on it, so that paint code can be tested by the calls
// it makes instead of by pixels.
#pragma once

#include <string>
#include <vector>

#include "toolkit/control_draw.h"

// Stands in for a real drawer in tests: each drawing override appends one line of text to calls,
// naming the operation and its arguments, so paint code can be checked against a list of expected
// strings. Every entry goes through Log, which joins the name and the text of each argument with
// single spaces. MeasureText logs nothing and returns fixed sizes, so layout code gets the same
// numbers on every run.
class RecordingDraw : public ControlDraw {
  public:
    // The context defaults to null, so a test can record without any control.
    explicit RecordingDraw(CGenericControl* context = nullptr) : ControlDraw(context) {}

    // Holds one entry per recorded call, in call order. Tests read or clear it directly; nothing
    // here ever empties it.
    std::vector<std::string> calls;

    void DrawSmoothLine(Point a, Point b, COLORREF c) override { Log("SmoothLine", a, b, c); }
    void DrawSmoothSegment(Point a, Point b, COLORREF c) override { Log("SmoothSegment", a, b, c); }
    void DrawSmoothRectOutline(const Rect& r, COLORREF c) override { Log("RectOutline", r, c); }
    void DrawRoundRectOutline(const Rect& r, COLORREF c, int d) override {
        Log("RoundRectOutline", r, c, d);
    }
    void DrawRoundRectOutlinePart(const Rect& r, COLORREF c, int d, int corners) override {
        Log("RoundRectOutlinePart", r, c, d, corners);
    }
    // Recorded as DottedFrame, the Canvas operation WinControlDC uses for this call, rather than
    // under the method's own name; FillRectScaled is likewise logged as FillRectAlpha.
    void DrawLine(const Rect& r, COLORREF c) override { Log("DottedFrame", r, c); }
    void FillRectScaled(const Rect& r, COLORREF c, int alpha) override {
        Log("FillRectAlpha", r, c, alpha);
    }
    void FillRect(const Rect& r, COLORREF c) override { Log("FillRect", r, c); }
    void FillRoundRect(const Rect& r, COLORREF c, int d, bool shadow) override {
        Log("FillRoundRect", r, c, d, shadow);
    }
    void FillRoundRectPart(const Rect& r, COLORREF c, int corners) override {
        Log("FillRoundRectPart", r, c, corners);
    }
    void DrawEllipse(const Rect& r, COLORREF c) override { Log("Ellipse", r, c); }
    void FillEllipse(const Rect& r, COLORREF c, bool shadow, bool outside) override {
        Log("FillEllipse", r, c, shadow, outside);
    }
    void DrawResourceImage(const Rect& r, int id, int margin) override {
        // The theme-mapped id is logged, so expectations hold the id that would actually be drawn,
        // not the one passed in.
        Log("Image", r, MapImageIdForTheme(id), margin);
    }
    void FillPolygon(const std::vector<Point>& p, COLORREF c) override {
        // Only the point count is recorded, so two polygons with the same number of points give
        // the same entry.
        Log("Polygon", static_cast<int>(p.size()), c);
    }
    void DrawPolyline(const std::vector<Point>& p, COLORREF c) override {
        Log("Polyline", static_cast<int>(p.size()), c);
    }
    void FillSmoothPolygon(const std::vector<Point>& p, COLORREF c) override {
        Log("SmoothPolygon", static_cast<int>(p.size()), c);
    }
    void GradientFillRect(const Rect& r, COLORREF a, COLORREF b, bool vertical) override {
        Log("Gradient", r, a, b, vertical);
    }
    void FillRoundRectBlend(const Rect& r, COLORREF a, COLORREF b, COLORREF c, int mode,
                            int d) override {
        Log("RoundRectBlend", r, a, b, c, mode, d);
    }
    void FillRoundRectGradient(const Rect& r, COLORREF a, COLORREF b, int mode, int d) override {
        Log("RoundRectGradient", r, a, b, mode, d);
    }
    void FillOutsideRoundShape(const Rect& r, COLORREF c) override { Log("OutsideRound", r, c); }
    void DrawText(const std::u16string& text, int font_id, const Rect& r, COLORREF c, int align,
                  bool wrap) override {
        // Each UTF-16 unit is converted to a char on its own, so only ASCII text reads back
        // unchanged in the entry.
        std::string narrow(text.begin(), text.end());
        Log("Text '" + narrow + "'", font_id, r, c, align, wrap);
    }
    // Nothing is logged. The width is 6 per UTF-16 unit and the height is always 14, so "abc"
    // gives 18 by 14. The font and wrap are ignored, and either pointer may be null.
    void MeasureText(const std::u16string& text, int, int* w, int* h, bool) override {
        if (w) *w = 6 * static_cast<int>(text.size());
        if (h) *h = 14;
    }
    void DrawBitmapColorManaged(const std::uint8_t*, int w, int lines, Point at,
                                const std::uint8_t*, std::size_t) override {
        // Neither the pixel data nor the profile is recorded; only the size and the position are.
        Log("Bitmap", w, lines, at);
    }
    // Logged without arguments, so the entry is the bare name.
    void BeginBuffer() override { calls.push_back("BeginBuffer"); }
    void EndBuffer() override { calls.push_back("EndBuffer"); }
    void SetClipRect(const Rect& r) override { Log("Clip", r); }

  private:
    static std::string Str(int v) { return std::to_string(v); }
    static std::string Str(unsigned v) { return std::to_string(v); }
    static std::string Str(bool v) { return v ? "1" : "0"; }
    static std::string Str(const Rect& r) {
        return "(" + Str(r.left) + "," + Str(r.top) + "," + Str(r.right) + "," + Str(r.bottom) +
               ")";
    }
    static std::string Str(const Point& p) { return "(" + Str(p.x) + "," + Str(p.y) + ")"; }
    // Appends the name, then a space and the Str of each argument in order, through a fold
    // expression. For example, Log("Clip", Rect{0,0,10,5}) stores "Clip (0,0,10,5)", and a bool
    // argument adds 1 or 0. Every argument type needs a Str overload here or the call will not
    // compile.
    template <typename... Args>
    void Log(const std::string& name, const Args&... args) {
        std::string s = name;
        ((s += " " + Str(args)), ...);
        calls.push_back(s);
    }
};
