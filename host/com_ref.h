// host/com_ref.h: ComRef, the host program's owner of one interface reference: it
// releases what it holds when it goes, so no path of the program forgets a Release. It is
// the owner the public C++ layer uses (ondrel/server.hpp). Move-only; host thread only.
#pragma once

#include "ondrel/server.hpp"

namespace ondrel::host {

template <typename Interface>
using ComRef = ondrel::detail::Ref<Interface>;

}  // namespace ondrel::host
