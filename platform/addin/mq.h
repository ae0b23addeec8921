// Message queues of the server, by name. A server task creates its queue ("_SERVER" for the
// server itself) when it starts and owns it until it stops; other code, also in other processes
// on the same data directory, asks whether a queue is there by opening it.
//
// A queue is the file `.mq/<name>` in the data directory with an open-file-description lock
// (fcntl F_OFD_SETLK) held by the owner's handle. Opening succeeds only while some live handle
// owns that lock, so a server that crashed leaves no queue behind even though its file stays;
// the kernel drops the lock with the process. Opening only tests the lock (F_OFD_GETLK) and never
// takes it, so it cannot make a starting server fail to create its queue.
//
// Only the existence of a queue is observable: queues carry no messages.
//
// Thread-safe. A handle is used by one thread at a time and closed exactly once. The owner's lock
// is shared with a child forked while the queue is open; a child that outlives the owner keeps
// the queue in existence until it exits.
#pragma once

#include <string_view>

#include "platform/base/types.h"

namespace platform {

struct MessageQueue;
using MQHANDLE = MessageQueue*;

// Creates the queue `name` and returns its owning handle; the queue exists until MQClose on that
// handle (or until the process ends). Errors: ERR_NOT_INITIALIZED (no data directory),
// ERR_INVALID_ARGUMENT (empty name, one with "/", "\" or NUL, "." or "..", longer than 255
// bytes), ERR_MQ_EXISTS (a live handle owns it already, in this or another process), ERR_IO
// (the file cannot be created or locked).
[[nodiscard]] STATUS MQCreate(std::string_view name, MQHANDLE* queue);

// Opens the existing queue `name`. ERR_MQ_NOT_FOUND when no live handle owns it;
// ERR_NOT_INITIALIZED, ERR_INVALID_ARGUMENT as for MQCreate.
[[nodiscard]] STATUS MQOpen(std::string_view name, MQHANDLE* queue);

// Closes a handle. Closing the owning handle removes the queue. ERR_INVALID_HANDLE for null.
[[nodiscard]] STATUS MQClose(MQHANDLE queue);

}  // namespace platform
