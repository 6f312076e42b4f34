// The filter window's fit of its panels to the window: the layout on resize and the collapse of
// a settings panel that no longer fits.
#include "filterwindow/filter_mob.h"

void CSilkenshadeFilterMob::OnSizeChanged(int, int) {
    Rect own = GetSizeRect();
    LayoutChildren(&own, 2, 0);
    Invalidate(false, true);
}

void CSilkenshadeFilterMob::OnSizeSettled() {
    CFilterParamGroup* column = settingsColumnGroup_;
    if (column == nullptr || !column->IsExpanded() || column->GetHeight() != 0 ||
        previewAreaGroup_ == nullptr)
        return;
    CGenericControl* last = nullptr;
    for (CGenericControl* c = column->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        last = c;
    if (last == nullptr) return;
    // A size below the window's limits is a passing one (the window system reports the size
    // the window was made with after the limits apply): the column is not judged by it.
    const Rect size = GetSizeRect();
    auto below = [](int unscaled, float scale, int limit) {
        return static_cast<int>(static_cast<float>(unscaled) * scale + 0.5f) + 1 < limit;
    };
    if (below(size.Width(), g_DpiScaleX, GetMinWidth()) ||
        below(size.Height(), g_DpiScaleY, GetMinHeight()))
        return;
    const int childBottom = last->GetWindowRect().bottom;
    const int areaBottom = previewAreaGroup_->GetWindowRect().bottom;
    if (childBottom != 0 && childBottom > areaBottom - 10) column->CollapseOneSubgroup(false);
    OnSizeChanged(size.Width(), size.Height());
}

void CSilkenshadeFilterMob::RefitGroup(CFilterParamGroup* group) {
    // While the window is being made, its content has no size yet; its start settles it.
    if (!IsReady()) return;
    if (group == nullptr) {
        OnSizeSettled();
        return;
    }
    const bool remembered = group->GetLayoutOptionB();
    std::vector<CFilterParamGroup*> chain;
    for (CGenericControl* c = group; c != nullptr; c = c->GetParent())
        if (auto* g = dynamic_cast<CFilterParamGroup*>(c)) chain.push_back(g);
    for (CFilterParamGroup* g : chain) g->SetLayoutOptionB(true);
    OnSizeSettled();
    for (CFilterParamGroup* g : chain) g->SetLayoutOptionB(remembered);
}
