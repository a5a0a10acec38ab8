// server/version.h: the component's version text, the one source for the Version
// property, HELP's closing line and the note that carries the version in the module.
#pragma once

namespace ondrel::server {

inline constexpr char kServerVersion[] = "1.00.027";

}  // namespace ondrel::server
