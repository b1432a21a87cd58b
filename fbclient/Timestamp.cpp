/*
 * Writes the seven fields as zero-padded text; in-range values take 24 of the 40 bytes.
 */
#include "fbclient/Timestamp.h"

#include <cstdio>

namespace fb {

std::string Timestamp::ToString() const {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%04d", year, month, day, hour, minute, second,
                  fraction);
    return text;
}

}  // namespace fb
