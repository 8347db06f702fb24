#pragma once

namespace zelvo {

// The last resort for failures that nothing else caught (in the interface
// thread or a runner thread): writes the failure's kind, message and thread
// to standard output, the usual report to standard error, and ends the
// process with exit code 1. Nothing is saved on this path.
void install_failure_handler();

}  // namespace zelvo
