/*
 * Drops one reference; the object deletes itself when none is left.
 */
#include "common/TSwipeData.h"

namespace MyUtils {

void TSwipeData::decRef() {
    if (--ReferenceCounter == 0) delete this;
}

}  // namespace MyUtils
