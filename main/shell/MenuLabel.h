#pragma once

#include <string>

// GTK and dbusmenu read "_" in a label as a mnemonic mark; a title shows its own as typed.
std::string literalMenuLabel(const std::string& title);
