#pragma once
// Message boxes and pop-up menus are drawn by the window system layer; before one is shown the
// toolkit hands it the colours of the current theme, so that it matches the dialogs.

class CGenericControl;

// Gives the pop-up palette the theme colours as the control would draw them.
void ApplyThemeToPopups(CGenericControl* context);
