#pragma once
// Thrown by a database task to have its transaction rolled back without a
// retry. TGameDBSrv::TryTransaction passes it on unchanged.

#include <stdexcept>

class RollbackTransaction : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
