// credential-encode: reads one plain database user name or password from
// standard input (one line; the line end is dropped) and prints the hex
// value for DB_UNAME / DB_PASS that the program turns back into it.
//
// The value is read from standard input, not from the command line, so it
// never shows in the process list. The output is a secret too: it decodes
// to the plain text with the program's fixed tables.
//
//   printf '%s\n' "$password" | credential-encode

#include <iostream>
#include <string>

#include "common/HashKey.h"

int main(int argc, char** argv) {
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " < plain-text\n"
                  << "Prints the DB_UNAME / DB_PASS value for the plain text read from standard input.\n";
        return 2;
    }
    std::string plain;
    std::getline(std::cin, plain);
    if (!plain.empty() && plain.back() == '\r') plain.pop_back();
    if (plain.find('\0') != std::string::npos) {
        std::cerr << "credential-encode: the text must not hold a zero byte\n";
        return 1;
    }
    std::cout << HashKeyEncodeCredential(plain) << "\n";
    return 0;
}
