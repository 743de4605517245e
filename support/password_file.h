// The password a tool reads from a file of its own, or from standard input for "-", so that it
// never stands on a command line where other users can read it.
#pragma once

#include <string>

// The first line of strFile ("-": standard input) without its line end. False, with the reason
// in *pstrError, when the file cannot be read.
bool ReadPasswordFile(const std::string& strFile, std::string* pstrPassword, std::string* pstrError);
