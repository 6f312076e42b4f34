// The control basics: DPI scaling and key state, the control's construction and its tree of
// children, and the queries that walk up the tree.
#include "toolkit/generic_control.h"

#include "toolkit/context_menu.h"
#include "toolkit/generic_dialog.h"

float g_DpiScaleX = 1.0f;
float g_DpiScaleY = 1.0f;

namespace {
int Scale(int v, float s) {
    return static_cast<int>(static_cast<double>(static_cast<float>(v) * s) + 0.5);
}
int Unscale(int v, float s) {
    return static_cast<int>(static_cast<double>(static_cast<float>(v) / s) + 0.5);
}
}  // namespace

int ToPixelsX(int units) {
    return Scale(units, g_DpiScaleX);
}
int ToPixelsY(int units) {
    return Scale(units, g_DpiScaleY);
}
int ToUnitsX(int pixels) {
    return Unscale(pixels, g_DpiScaleX);
}
int ToUnitsY(int pixels) {
    return Unscale(pixels, g_DpiScaleY);
}

platform::WindowSystem* Ui() {
    return platform::WindowSystem::Current();
}

bool IsKeyDown(std::uint32_t vk) {
    return Ui() != nullptr && Ui()->GetKeyState(vk) < 0;
}
bool IsAltKeyDown() {
    return IsKeyDown(platform::VK_MENU);
}
bool IsCtrlKeyDown() {
    return IsKeyDown(platform::VK_CONTROL);
}
bool IsShiftKeyDown() {
    return IsKeyDown(platform::VK_SHIFT);
}

// ---- Construction and the tree ----

CGenericControl::CGenericControl(CGenericContainer* parent, const char16_t* text)
    : text_(text ? text : u""), parent_(parent) {}

CGenericControl::~CGenericControl() {
    // Children and following siblings go with the control: it owns both.
    delete first_child_;
    first_child_ = nullptr;
    delete next_sibling_;
    next_sibling_ = nullptr;
    if (CGenericDialog* d = parent_ ? parent_->GetDialog() : nullptr) {
        d->UnregisterControl(this);
        if (d->GetCapturedControl() == this) d->SetCapturedControl(nullptr);
        if (d->GetTooltipControl() == this) d->HideTooltip();
    }
    DestroyControlWindow();
    SetContextMenuProvider(nullptr);
}

void CGenericControl::SetContextMenuProvider(CContextMenuProvider* provider) {
    CContextMenuProvider* old = context_menu_provider_;
    context_menu_provider_ = provider;
    if (old != nullptr) old->Release();
}

void CGenericControl::ShowContextMenu(Point client_pixels) {
    if (context_menu_provider_ != nullptr)
        ShowProviderMenu(this, context_menu_provider_,
                         {ToUnitsX(client_pixels.x), ToUnitsY(client_pixels.y)});
}

bool CGenericControl::AddChild(CGenericControl* child) {
    if (child == nullptr) return false;
    if (first_child_ == nullptr) {
        first_child_ = child;
        return true;
    }
    CGenericControl* node = first_child_;
    for (int links = 0; links < GetMaxChildren(); ++links) {
        if (node->next_sibling_ == nullptr) {
            node->next_sibling_ = child;
            return true;
        }
        node = node->next_sibling_;
    }
    return false;
}

CGenericControl* CGenericControl::AddChildOrDelete(CGenericControl* child) {
    if (AddChild(child)) return child;
    delete child;
    return nullptr;
}

bool CGenericControl::InsertChildBefore(CGenericControl* before, CGenericControl* child) {
    if (child == nullptr || GetChildCount() >= GetMaxChildren()) return false;
    if (first_child_ == nullptr || before == nullptr || before == first_child_) {
        child->next_sibling_ = first_child_;
        first_child_ = child;
        return true;
    }
    CGenericControl* node = first_child_;
    for (int links = 0; links < GetMaxChildren() && node != nullptr; ++links) {
        if (node->next_sibling_ == before || node->next_sibling_ == nullptr) {
            child->next_sibling_ = node->next_sibling_;
            node->next_sibling_ = child;
            return true;
        }
        node = node->next_sibling_;
    }
    return false;
}

CGenericControl* CGenericControl::InsertChildBeforeOrDelete(CGenericControl* before,
                                                            CGenericControl* child) {
    if (InsertChildBefore(before, child)) return child;
    delete child;
    return nullptr;
}

CGenericControl* CGenericControl::DetachChild(int index) {
    CGenericControl** link = &first_child_;
    for (int i = 0; *link != nullptr; ++i) {
        if (i == index) {
            CGenericControl* node = *link;
            *link = node->next_sibling_;
            node->next_sibling_ = nullptr;
            return node;
        }
        link = &(*link)->next_sibling_;
    }
    return nullptr;
}

bool CGenericControl::DeleteChild(int index) {
    CGenericControl* child = DetachChild(index);
    delete child;
    return child != nullptr;
}

CGenericControl* CGenericControl::GetChild(int index) const {
    if (index < 0) return nullptr;
    CGenericControl* node = first_child_;
    for (int i = 0; node != nullptr && i < index; ++i) node = node->next_sibling_;
    return node;
}

int CGenericControl::GetChildCount() const {
    int n = 0;
    for (CGenericControl* c = first_child_; c != nullptr; c = c->next_sibling_) ++n;
    return n;
}

bool CGenericControl::IsMoveDeferred() const {
    return move_deferred_ || (parent_ != nullptr && parent_->IsMoveDeferred());
}

bool CGenericControl::OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) {
    if (action_handler_ != nullptr && action_handler_->OnControlAction(sender, data, code))
        return true;
    if (parent_ != nullptr) return parent_->OnControlAction(sender, data, code);
    return true;
}

// ---- Tree queries ----

CGenericDialog* CGenericControl::GetDialog() {
    return parent_ ? parent_->GetDialog() : nullptr;
}

void* CGenericControl::GetDialogApplication() {
    CGenericDialog* d = GetDialog();
    return d ? d->GetApplication() : nullptr;
}

HWND CGenericControl::GetDialogWindow() const {
    return parent_ ? parent_->GetDialogWindow() : 0;
}

HWND CGenericControl::GetDialogOwnerWindow() const {
    return parent_ ? parent_->GetDialogOwnerWindow() : 0;
}

CGenericControl* CGenericControl::GetWindowedAncestor() {
    if (parent_ == nullptr) return GetDialog();
    if (parent_->HasWindow()) return parent_;
    return parent_->GetWindowedAncestor();
}

COLORREF CGenericControl::GetBackgroundColor(ControlDraw& draw) {
    return parent_ ? parent_->GetBackgroundColor(draw) : draw.GetBlackColor();
}

bool CGenericControl::IsRedrawEnabled() const {
    if (!redraw_) return false;
    return parent_ == nullptr || parent_->IsRedrawEnabled();
}

bool CGenericControl::ContainsPoint(Point p) const {
    return p.x >= rect_.left && p.x <= rect_.right && p.y >= rect_.top && p.y <= rect_.bottom;
}
