#pragma once

#include <string>

// One word for /bin/sh whatever it holds: inside single quotes the shell takes every character
// as it is except the quote itself, which has to close the quoting, appear escaped, and open it
// again.
inline std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char ch : word) {
        if (ch == '\'')
            quoted += "'\\''";
        else
            quoted += ch;
    }
    return quoted + "'";
}
