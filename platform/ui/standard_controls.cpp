#include "platform/ui/standard_controls.h"

#include "platform/ui/control_text.h"

namespace platform {

WndProc StandardWindowProc(const std::u16string& class_name) {
    if (class_name == u"EDIT") return EditWindowProc();
    if (class_name == u"msctls_progress32") return ProgressWindowProc();
    if (class_name == u"RICHEDIT50W") return RichTextWindowProc();
    if (class_name == u"tooltips_class32") return TooltipWindowProc();
    return {};
}

}  // namespace platform
