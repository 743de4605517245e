// The process's handle table: what a Windows HANDLE refers to.
// Stands in for the kernel's object manager. Every kernel object the layer hands out (event,
// semaphore, thread, file) derives from KernelObject and is reached through a HANDLE value taken
// from a monotonically increasing counter, so a value is never handed out twice: a wait or call on
// a closed handle fails for good instead of reaching whatever object was created later.
//
// Ownership: the table holds one reference per open handle; CloseHandle drops it. A call in
// progress (a wait, a read) holds its own reference, so the object outlives a concurrent close
// and is destroyed when the last reference goes.
#pragma once

#include "platform/win_types.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

// Base of every object a HANDLE can name. The waitable part is driven under the kernel lock.
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Waiting: only objects that answer true here may be passed to the wait calls.
    virtual bool IsWaitable() const { return false; }
    // Called with KernelMutex() held: is the object signalled now?
    virtual bool IsSignalledLocked() const { return false; }
    // Called with KernelMutex() held, once a wait has chosen this object: take the signal
    // (an auto-reset event clears, a semaphore's count drops by one, others stay as they are).
    virtual void ConsumeLocked() {}
};

// Enters an object into the table. Returns its new handle, or null with ERROR_NOT_ENOUGH_MEMORY.
HANDLE AddHandle(std::shared_ptr<KernelObject> pObject);

// The object an open handle names, or null (a null, closed, pseudo or never issued value).
std::shared_ptr<KernelObject> LookupHandle(HANDLE hObject);

// The object an open handle names when it is of type T, else null.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE hObject) {
    return std::dynamic_pointer_cast<T>(LookupHandle(hObject));
}

// Removes a handle from the table; false when it was not open. The object is destroyed when
// the last reference to it goes.
bool RemoveHandle(HANDLE hObject);

// One lock and one condition for the signal state of every waitable object: simple, and ample
// for the few dozen threads the system runs. Change signal state only with the lock held, then
// call NotifyKernelWaiters() so waiting threads look again.
std::mutex& KernelMutex();
void NotifyKernelWaiters();
std::condition_variable& KernelCondition();

}  // namespace platform
