#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a command line written for the Windows C runtime into its arguments:
// blanks and tabs separate arguments outside double quotes; 2n backslashes
// before a quote give n backslashes and the quote toggles quoting; 2n+1
// backslashes before a quote give n backslashes and a literal quote;
// backslashes not before a quote are literal; inside quotes, a doubled quote
// gives one literal quote. The first argument (the program) is taken up to the
// next blank or the closing quote with no escapes, as the runtime does.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);
