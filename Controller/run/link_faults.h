#pragma once

#include <exception>

namespace wendrel {

// Whether an error is a fault of the link to OBS that connecting again may
// mend: nothing answers on the port, no Hello or no answer in time, the
// connection broke, or OBS closed it with a code other than those below.
//
// Not so, and a run ends with it: OBS closed with 4002 to 4008 (this side
// broke the protocol), 4009 (wrong password), 4010 (RPC version not
// supported) or 4011 (the user kicked the client in OBS); a port text that is
// no port; and every error that is not of the link (a file, a region, a
// screenshot that is no image, a programming error).
bool is_link_fault(std::exception_ptr error);

// The close codes after which connecting again cannot help.
bool is_lasting_close_code(int code);

}  // namespace wendrel
