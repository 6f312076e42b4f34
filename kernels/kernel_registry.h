// Binds the 52 kernel names to their row functions in a CPU device, and makes kernel devices.
#pragma once

#include <string>
#include <vector>

#include "compute/device.h"

namespace sk {

// Registers the 52 kernels in the device's registry, replacing entries of the same names.
// False, registering nothing, for a null device or a device that is not the CPU device.
bool BuildCPU_SKKernels(parallel_sdk::x_device* device);

// The registered names in the order of registration.
const std::vector<std::string>& KernelNames();

}  // namespace sk

// A new CPU device with every kernel registered, owned by the caller; null for an empty name or
// when registration fails. The name does not change the device.
parallel_sdk::xcpu_device* CreateKernelDevice(const std::u16string& name);
