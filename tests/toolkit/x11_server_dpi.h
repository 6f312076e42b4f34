#pragma once
// The X server's resource string (RESOURCE_MANAGER), from which a connection takes its
// resolution (Xft.dpi) when it opens.

#include <functional>

namespace toolkit_test {

// Runs `open` while the resource string says Xft.dpi is `dpi`, then puts it back as it was.
void WithServerDpi(const char* display, int dpi, const std::function<void()>& open);

}  // namespace toolkit_test
