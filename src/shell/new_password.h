// The new password of `ctl user add` and `ctl user passwd`: the first line
// of --password-file, else typed twice at the terminal as passwd asks it,
// never taken from the command line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/env.h"

namespace rk::shell {

// Shows `prompt` and reads one answer without echo; nullopt without a
// terminal (platform::read_secret).
using AskSecret = std::function<std::optional<std::string>(const std::string& prompt)>;

struct NewPassword {
    std::optional<std::string> password;  // when there is one
    std::string refusal;                  // why there is none, for the operator
};

// Reads `file` when one is given, and then never asks; otherwise asks
// "password: " and "again: " and refuses answers that differ. An empty
// password is refused either way.
NewPassword read_new_password(platform::Env& env, const std::string& file, const AskSecret& ask);

}  // namespace rk::shell
