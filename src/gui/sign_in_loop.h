#pragma once

namespace zelvo {

class AppSettings;

// The sign-in loop of the program: the login dialog while a sign-in is
// needed, then the main window; a logout there brings the login dialog back
// in the same process. Returns the exit code (0). Needs a QApplication.
int run_sign_in_loop(AppSettings& settings);

}  // namespace zelvo
