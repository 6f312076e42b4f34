/*
 * Cancels the filter work queued on the application's function object, through the image-filter
 * interface.
 */
#include "app/image_filter.h"

#include "app/application.h"

bool CImageSKFilterMob::Cancel() {
    CApplicationFunction* function = m_application ? m_application->GetFunction() : nullptr;
    if (function == nullptr) return false;
    function->CancelQueuedWork();
    return true;
}
