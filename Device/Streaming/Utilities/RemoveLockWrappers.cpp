#include "Device/Streaming/Utilities/RemoveLockWrappers.h"

namespace {

// Every acquisition uses the same tag: the address of an empty string.
char emptyTag[] = "";
constexpr ULONG RemoveLockSize = 32;

} // namespace

bool AcquireRemoveLock(TimerOwner* context)
{
    return NT_SUCCESS(IoAcquireRemoveLockEx(context->GetRemoveLock(), emptyTag, __FILE__, __LINE__, RemoveLockSize));
}

void ReleaseRemoveLock(TimerOwner* context)
{
    IoReleaseRemoveLockEx(context->GetRemoveLock(), emptyTag, RemoveLockSize);
}
