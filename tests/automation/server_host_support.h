// tests/automation/server_host_support.h: what the server object tests do as a host:
// start a server object on a free port it can express (Port is signed 16-bit, so the
// system's ephemeral ports are out of reach); clients are the shared loopback line
// client of tests/support; and call it by name through IDispatch as a script host does.
// Every wait has a deadline. Test thread only.
#pragma once

#include <unistd.h>

#include <cstdint>

#include "ondrel/ondrel.h"
#include "tests/support/line_client.h"

namespace ondrel::test {

// A late-bound call as a script host makes it: the DISPID by name, then Invoke with the
// given flags and parameters (arguments last first). The error information Invoke fills
// in is freed here. GetIDsOfNames' failure when the name is unknown.
inline HRESULT InvokeByName(IDispatch* object, const char16_t* name, WORD flags,
                            DISPPARAMS* params, VARIANT* result) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(found)) return found;
  EXCEPINFO exception{};
  const HRESULT status =
      object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, &exception, nullptr);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return status;
}

// Sets Port to candidates below 32768 and calls Start until one listens; the port, or 0
// when none of a bounded number of tries did. Spreading the first candidate by process
// keeps parallel test processes apart.
inline std::uint16_t StartOnFreePort(IOndrelObj* server) {
  constexpr int kTries = 200;
  const int first = 20000 + static_cast<int>(getpid() % 9000);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const auto port = static_cast<SHORT>(first + attempt * 7 % 12000);
    VARIANT_BOOL listening = VARIANT_FALSE;
    if (FAILED(server->put_Port(port)) || FAILED(server->Start(&listening))) return 0;
    if (listening == VARIANT_TRUE) return static_cast<std::uint16_t>(port);
  }
  return 0;
}

}  // namespace ondrel::test
