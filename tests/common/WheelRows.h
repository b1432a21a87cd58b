#pragma once
// A wheel's row as the database lists one, for a test that hands the wheel
// manager its list.

#include <string>

#include "common/TGameDBSrv.h"

namespace velk_test {

inline TGameDBSrv::Instance WheelRow(const std::string& id, const std::string& mac, int port,
                                     const std::string& status = "ONLINE", const std::string& ip = "127.0.0.1") {
    TGameDBSrv::Instance row;
    row.ID = id;
    row.Type = "RNG";
    row.MAC = mac;
    row.Port = port;
    row.Status = status;
    row.PhysicalIP = ip;
    row.bValid = true;
    return row;
}

}  // namespace velk_test
