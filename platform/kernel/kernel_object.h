// Stand-in internal: what a HANDLE of the stand-ins points at. CloseHandle deletes the
// object and WaitForSingleObject waits for it, whatever facility made it.
#pragma once

namespace kernel_model {

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    // Waits until the object is signalled; false when it cannot be waited for.
    virtual bool Wait() { return false; }
};

} // namespace kernel_model
