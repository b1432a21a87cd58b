#pragma once
// A database login word in the scrambled form the settings and the
// environment carry it in, which is what the database layer takes.
// Header-only: only programs that link the base layer include it.

#include <string>

#include "common/HashKey.h"

namespace velk_test {

inline std::string StoredForm(const std::string& plain) { return HashKey(HashKeyEncodeCredential(plain), true); }

}  // namespace velk_test
