#pragma once
// A plain control with a fixed width and height, for layout tests.

#include "toolkit/generic_control.h"

namespace toolkit_test {

struct Sized : CGenericControl {
    Sized(CGenericContainer* p, int w, int h) : CGenericControl(p, nullptr) {
        SetWidth(w);
        SetHeight(h);
    }
};

}  // namespace toolkit_test
