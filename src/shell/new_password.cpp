/*
 * Gets a new password in one of two ways: from the first line of a file of at most 64 KiB, or by
 * asking twice through the given prompt function and requiring both answers to match. Each way
 * yields either the password or the text of a refusal. An empty password from either way is
 * refused at the end.
 */
#include "shell/new_password.h"

#include "platform/small_file.h"

namespace rk::shell {

namespace {

NewPassword refused(std::string why) { return {std::nullopt, std::move(why)}; }

NewPassword from_file(platform::Env& env, const std::string& file) {
    // Far more than any password; a larger file is no password file.
    constexpr std::size_t kMaxPasswordFileBytes = 64 * 1024;
    const platform::SmallFile read = platform::read_small_file(env, file, kMaxPasswordFileBytes);
    if (read.error)
        return refused("cannot read the password file " + file + ": " + read.error.message());
    if (read.too_large)
        return refused("the password file " + file + " is too large to hold a password");
    // Only the first line counts. "abc\r\nrest" gives "abc", and a file without a newline is taken
    // whole. An empty file gives "", which read_new_password refuses.
    std::string line = read.content.substr(0, read.content.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {std::move(line), {}};
}

NewPassword typed_twice(const AskSecret& ask) {
    constexpr const char* kNoTerminal = "no password: give --password-file or run at a terminal";
    const auto first = ask("password: ");
    // An ask that gives no answer, at either prompt, is taken to mean there is no terminal to type
    // at.
    if (!first) return refused(kNoTerminal);
    const auto again = ask("again: ");
    if (!again) return refused(kNoTerminal);
    if (*again != *first) return refused("the passwords differ; nothing was changed");
    return {first, {}};
}

}  // namespace

NewPassword read_new_password(platform::Env& env, const std::string& file, const AskSecret& ask) {
    // A non-empty file name always wins over typing; ask is then never called.
    NewPassword read = file.empty() ? typed_twice(ask) : from_file(env, file);
    if (read.password && read.password->empty())
        return refused("an empty password is not accepted");
    return read;
}

}  // namespace rk::shell
