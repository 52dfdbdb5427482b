// Splitting a Windows command line into arguments.
#pragma once

#include <string>
#include <vector>

namespace watchdog {

// Splits `commandLine` the way CommandLineToArgvW does: the program name ends
// at the first blank or, when it starts with a double quote, at the next double
// quote; the arguments after it follow the usual rules (blanks separate outside
// double quotes, 2n backslashes before a double quote give n backslashes and
// toggle quoting, 2n+1 give n backslashes and a literal double quote, other
// backslashes are literal, three double quotes in a row inside quotes give one).
// A blank or empty line gives no arguments.
std::vector<std::string> splitCommandLine(const std::string &commandLine);

} // namespace watchdog
