#pragma once

namespace zelvo {

// What the rights check found the signed-in account to be. The positive
// levels may run jobs (and become the facade's level); the others say why
// not. The values are those the run's messages and settings have always used.
enum AccountLevel : int {
    kLevelStaff = 999,           // staff or global bot
    kLevelPrivilegedBot = 311,   // bot with admin rights, named in the privileged accounts
    kLevelBot = 1,               // bot with admin rights
    kLevelNotBot = -1,           // no bot group (also an anonymous visitor)
    kLevelBotWithoutAdmin = -2,  // bot, but neither sysop nor bureaucrat
    kLevelSignInExpired = -3,    // anonymous although a sign-in is held
    kLevelNoAnswer = -1000,      // no readable answer (no such wiki, no connection)
};

}  // namespace zelvo
