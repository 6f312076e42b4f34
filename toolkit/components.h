// Windowless parts of controls: a component has a rectangle in its host's coordinates and is
// created, laid out, painted and fed with mouse and key events by its host. Here: the base,
// the value component, the text label, the slider bar, the scroll bar, and the portable parts
// of the static box and the text box.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/scroll_bar.h"
#include "toolkit/buttons.h"
#include "toolkit/value_holder.h"

class CControlComponent {
  public:
    explicit CControlComponent(CGenericControl* host) : host_(host) {}
    // Hosts delete their components through this base.
    virtual ~CControlComponent() = default;
    CControlComponent(const CControlComponent&) = delete;
    CControlComponent& operator=(const CControlComponent&) = delete;

    virtual Rect* GetRectRef() { return &rect_; }
    virtual void SetRect(const Rect& r) { rect_ = r; }
    const Rect& GetRect() const { return rect_; }
    // The rectangle moved by the host's client origin.
    virtual Rect GetHostRect() const;
    virtual void Paint(ControlDraw&) {}
    // Mouse points are in the host's coordinates; null for a timer repeat.
    virtual void OnMouseUp(const Point*) {}
    virtual void OnMouseDown(const Point*) {}
    virtual void OnMouseDrag(const Point*) {}
    virtual bool OnSetCursor(Point) { return false; }
    virtual bool OnKeyDown(std::uint32_t) { return false; }
    // Within GetHostRect, all four edges included.
    virtual bool HitTest(Point p) const;
    virtual int GetFlag() const { return flag_; }
    virtual void SetFlag(int f) { flag_ = static_cast<std::uint8_t>(f); }
    virtual std::u16string GetText() const;
    virtual int GetTextAlignment() const;
    virtual int GetFontId() const;
    virtual CGenericControl* GetHost() const { return host_; }

  private:
    std::uint8_t flag_ = 0;
    Rect rect_;
    CGenericControl* host_;
};

class CValueComponent : public CControlComponent {
  public:
    CValueComponent(CGenericControl* host, CValueHolder* source)
        : CControlComponent(host), source_(source) {}
    virtual CValueHolder* GetValueSource() const { return source_; }
    virtual void SetValueSource(CValueHolder* s) { source_ = s; }
    virtual std::int32_t GetValue() const { return source_ ? source_->GetValue() : 0; }
    virtual void SetValue(std::int32_t v) {
        if (source_) source_->SetValue(v);
    }
    std::int32_t GetMinimum() const { return source_ ? source_->GetMinimum() : 0; }
    std::int32_t GetMaximum() const { return source_ ? source_->GetMaximum() : 0; }

  private:
    CValueHolder* source_;
};

class CLabel : public CControlComponent {
  public:
    explicit CLabel(CGenericControl* host) : CControlComponent(host) {}
    void SetText(const char16_t* text);
    void SetTextAlignment(int a) { alignment_ = a; }
    std::u16string GetText() const override;
    int GetTextAlignment() const override;
    void Paint(ControlDraw& draw) override;

  private:
    std::u16string text_;
    int alignment_ = -1;
};

// The horizontal bar of a slider with its pentagonal knob.
class CSliderBar : public CValueComponent {
  public:
    CSliderBar(CGenericControl* host, CValueHolder* source) : CValueComponent(host, source) {}

    int GetOption() const { return option_; }
    void SetOption(int v) { option_ = v; }
    void SetColors(COLORREF a, COLORREF b, COLORREF c) {
        color_a_ = a;
        color_b_ = b;
        color_c_ = c;
    }
    COLORREF GetColorA() const { return color_a_; }
    COLORREF GetColorB() const { return color_b_; }
    COLORREF GetColorC() const { return color_c_; }
    int GetGradientMode() const { return gradient_mode_; }
    void SetGradientMode(int m) { gradient_mode_ = m; }
    int GetGrabOffset() const { return grab_offset_; }

    // Value and pixel mappings over the bar's width; an empty range or bar maps every value
    // to the bar's left edge and every pixel to the minimum.
    virtual int ValueToPixel(std::int32_t value) const;
    virtual int GetKnobWidth() const { return 8; }
    virtual std::int32_t PixelToValue(int x) const;

    bool HitTest(Point p) const override;
    void OnMouseDown(const Point* p) override;
    void OnMouseDrag(const Point* p) override;
    void OnMouseUp(const Point*) override { grab_offset_ = 0; }
    void Paint(ControlDraw& draw) override;

  private:
    int option_ = 0;
    int grab_offset_ = 0;
    COLORREF color_a_ = 0xFFFFFF, color_b_ = 0x404040, color_c_ = 0xFFFFFF;
    int gradient_mode_ = 0;
};

// A scroll bar over a holder: value = position (from 0), maximum = range, the entry's first
// scale factor = page length.
class CScrollBar : public CValueComponent, public CTimerRepeatable {
  public:
    CScrollBar(CGenericControl* host, CValueHolder* source, bool horizontal)
        : CValueComponent(host, source), horizontal_(horizontal) {}
    ~CScrollBar() override { repeat_.Stop(); }

    struct Parts {
        Rect first_arrow, second_arrow, page_before, page_after, thumb;
        bool has_thumb = false;
        int track_start = 0, track_length = 0, thumb_length = 0;
    };
    // The parts in host coordinates.
    Parts Layout() const;
    int GetRange() const { return GetMaximum(); }
    int GetPageLength() const;
    bool IsThumbDragged() const { return thumb_dragged_; }
    bool IsHorizontal() const { return horizontal_; }
    CRepeatTimer& RepeatTimer() { return repeat_; }
    // The bar's colours in the draw's theme: behind the bar, its track and buttons, and the
    // outlines and pressed parts.
    struct Colors {
        COLORREF ground, face, pressed;
    };
    static Colors ColorsIn(const ControlDraw& draw);

    void Paint(ControlDraw& draw) override;
    void OnMouseDown(const Point* p) override;
    void OnMouseDrag(const Point* p) override;
    void OnMouseUp(const Point*) override;
    void OnRepeat() override;

  private:
    // Arrow buttons of 17 pixels; a thumb of 8 pixels at least, on a track of 18 at least.
    static constexpr platform::ScrollBarSizes kSizes{17, 18, 8};
    platform::ScrollBarSpans Spans() const;

    bool horizontal_;
    bool thumb_dragged_ = false;
    int grab_offset_ = 0;
    bool pressed_[4] = {false, false, false, false};  // first arrow, second arrow, page before, after
    CRepeatTimer repeat_{this};
};

// A plain area that shows a resource image.
class CStaticBox : public CGenericControl {
  public:
    CStaticBox(CGenericContainer* parent, const char16_t* text);
    int GetImageId() const { return image_id_; }
    void SetImageId(int id) { image_id_ = id; }
    void Paint(ControlDraw& draw) override;
    bool AcceptsMouse() const override { return true; }
    // Owner-drawn: the box paints its background and image in its own window.
    const WindowClassSpec* GetWindowClass() const override;

  private:
    int image_id_ = 0;
};

// A text field on the layer's edit window: multi-line by default, single-line or password by
// its option bytes; the text can be read into a caller's buffer.
class CTextBox : public CGenericControl {
  public:
    CTextBox(CGenericContainer* parent, const char16_t* text);
    virtual bool IsPassword() const { return password_; }
    virtual void SetPassword(bool on) { password_ = on; }
    virtual bool IsMultiLine() const { return multi_line_; }
    virtual void SetMultiLine(bool on) { multi_line_ = on; }
    // Copies at most capacity - 1 characters and a terminating zero; the count copied.
    virtual int ReadWindowText(char16_t* buffer, int capacity);
    void BindBuffer(char16_t* buffer, int capacity) {
        buffer_ = buffer;
        capacity_ = capacity;
    }
    char16_t* GetBuffer() const { return buffer_; }
    void ReadText();
    // The whole text: the edit window's when it has one, else the control's.
    std::u16string ReadAllText() const;
    void SetText(const char16_t* text) override;
    // Sets the text with the caret after its end (typing goes on there; a long text shows its
    // end).
    void SetTextCaretAtEnd(const std::u16string& text);
    // Selects the whole text, the caret at its end.
    void SelectAll();
    // Reached by Tab, the field selects its whole text: typing replaces it.
    void OnTabbedInto() override { SelectAll(); }

    const WindowClassSpec* GetWindowClass() const override;
    bool PaintsItself() const override { return false; }
    bool IsTabStop() const override { return true; }

  private:
    bool password_ = false;
    bool multi_line_ = true;
    char16_t* buffer_ = nullptr;
    int capacity_ = 0;
};
