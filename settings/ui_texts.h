#pragma once
// The process-wide table of user-interface texts, numbered 2 to 420.
#include <string>

inline constexpr int kFirstUiText = 2;
inline constexpr int kLastUiText = 420;
inline constexpr int kUiTextCount = kLastUiText - kFirstUiText + 1;

class UiTextTable {
  public:
    // The text of the number; an empty text outside 2..420.
    const std::u16string& operator()(int number) const;
    const std::u16string& operator[](int number) const { return (*this)(number); }
};

extern const UiTextTable g_UiTexts;
