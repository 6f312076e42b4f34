/*
 * Keeps the one process-wide viewer host in an atomic pointer, null until set.
 */
#include "viewer/viewer_host.h"

#include <atomic>

namespace {
std::atomic<CViewerHost*> g_viewerHost{nullptr};
}

void SetViewerHost(CViewerHost* host) {
    g_viewerHost.store(host);
}

CViewerHost* GetViewerHost() {
    return g_viewerHost.load();
}
