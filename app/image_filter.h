#pragma once
// The application's image filter: the handle through which the rest of the program cancels
// the filter work queued for the current picture.
#include "compute/thread_controller.h"

class CApplication;

class CGenericImageFilter {
  public:
    virtual ~CGenericImageFilter() = default;
    virtual int Reserved3() { return 0; }
    // Cancels the queued filter work; false when there was nothing to cancel it on.
    virtual bool Cancel() = 0;
    virtual int Reserved5() { return 0; }
    virtual int Reserved6() { return 0; }
};

class CImageSKFilterMob : public CGenericImageFilter, public CThreadHandler {
  public:
    explicit CImageSKFilterMob(CApplication* application) : m_application(application) {}

    // The function object's queued work is cancelled; nothing without a function object.
    bool Cancel() override;

    void OnControllerStopped(CThreadController*) override {}
    bool OnJobStarting(CThreadController*, CThreadObject*) override { return true; }
    bool OnThreadDone(CThreadController*, CThreadObject*) override { return true; }

  private:
    CApplication* m_application;
};
