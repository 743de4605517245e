/*
 * Strips trailing carriage returns and line feeds from the first line read. Only a file that fails
 * to open gives false; an empty one yields an empty password and true.
 */
#include "support/password_file.h"

#include <fstream>
#include <iostream>

bool ReadPasswordFile(const std::string& strFile, std::string* pstrPassword, std::string* pstrError) {
    std::string strLine;
    if (strFile == "-") {
        std::getline(std::cin, strLine);
    } else {
        std::ifstream in(strFile, std::ios::binary);
        if (!in) {
            *pstrError = "cannot read the password file " + strFile;
            return false;
        }
        std::getline(in, strLine);
    }
    while (!strLine.empty() && (strLine.back() == '\r' || strLine.back() == '\n')) strLine.pop_back();
    *pstrPassword = strLine;
    return true;
}
