#pragma once
// The usage client as the application drives it. The application opens a session only while
// the consent preference prDc is exactly 1 and the run is not headless, and closes it only when
// it was opened.
#include <cstdint>
#include <string_view>

#include "usage/records.h"

class CUsageSessionClient {
  public:
    virtual ~CUsageSessionClient() = default;
    virtual void BeginSession() = 0;
    virtual void EndSession(int number) = 0;
    // Records one event; an event without parameters is dropped.
    virtual void RecordEvent(std::u16string_view name, const UsageParams& params) {}
    // The reporting level the last upload obtained (0 while none is known).
    virtual int32_t Level() const { return 0; }
    // Waits for a running upload to end.
    virtual void WaitForUpload() {}
    // Ends a running upload, then deletes the local logs.
    virtual void StopAndDeleteLogs() {}
};
