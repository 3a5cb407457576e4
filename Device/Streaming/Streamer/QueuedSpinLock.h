// Scope guard for the in-stack queued spin locks of the audio path. The queue handle lives
// in the guard, on the stack of the thread that holds the lock, as the kernel expects.
//
// Lock order of the audio path (a lock may only be taken while holding locks above it):
//   1. AudioStreamer period lock          (the whole of one period)
//   2. ClientEndpointManager list lock    (the client lists)
//   3. ClientEndpointManager running lock (the running count and the running flags)
//   4. ClientEndpoint endpoint lock       (an endpoint's capture delivery, its owner's service)
//   5. ClientStream client lock           (one client's fields; nothing is taken under it)
//   6. AudioStreamer streamer lock        (mix ring, matrix, configuration, packets, rate),
//                                         reached from 2 to 4 through AudioStreamer::WriteRender
//   7. AudioStreamer run-state lock       (free-run flags), then the two peak locks.
// The manager's configuration lock is a leaf. The streamer never takes a manager lock while it
// holds its own: it asks whether clients stream through a lock-free read of the running count.
#pragma once

#include "Platform/Kernel/Kernel.h"

class QueuedSpinLockGuard {
public:
    explicit QueuedSpinLockGuard(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle_); }
    ~QueuedSpinLockGuard() { KeReleaseInStackQueuedSpinLock(&handle_); }
    QueuedSpinLockGuard(const QueuedSpinLockGuard&) = delete;
    QueuedSpinLockGuard& operator=(const QueuedSpinLockGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE handle_;
};
