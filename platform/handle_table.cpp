#include "platform/handle_table.h"

#include "platform/kernel.h"

#include <atomic>
#include <new>
#include <unordered_map>

namespace platform {
namespace {

// Values start well above zero and step by 4, so a handle never looks like null, a small
// integer, INVALID_HANDLE_VALUE or the current-thread pseudo handle.
constexpr uintptr_t kFirstHandle = 0x10000;
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t nextValue = kFirstHandle;
};

// Never destroyed: detached threads may still close handles while the process exits.
HandleTable& Table() {
    static HandleTable* pTable = new HandleTable;
    return *pTable;
}

struct KernelSync {
    std::mutex mutex;
    std::condition_variable condition;
};

KernelSync& Sync() {
    static KernelSync* pSync = new KernelSync;
    return *pSync;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> pObject) {
    if (!pObject) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    try {
        std::lock_guard<std::mutex> lock(table.mutex);
        uintptr_t value = table.nextValue;
        table.objects.emplace(value, std::move(pObject));
        table.nextValue += kHandleStep;
        return reinterpret_cast<HANDLE>(value);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE hObject) {
    if (hObject == nullptr || hObject == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == table.objects.end()) {
        return nullptr;
    }
    return it->second;
}

bool RemoveHandle(HANDLE hObject) {
    std::shared_ptr<KernelObject> pLast;  // destroyed after the table lock is released
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == table.objects.end()) {
        return false;
    }
    pLast = std::move(it->second);
    table.objects.erase(it);
    return true;
}

std::mutex& KernelMutex() {
    return Sync().mutex;
}

std::condition_variable& KernelCondition() {
    return Sync().condition;
}

void NotifyKernelWaiters() {
    Sync().condition.notify_all();
}

}  // namespace platform
