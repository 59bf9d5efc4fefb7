#pragma once
// Owners of what xcb hands out: replies and errors (malloc'ed memory) and connections.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tq::platform::x11 {

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
// xcb hands every reply and error over as malloc'ed memory.
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace tq::platform::x11
