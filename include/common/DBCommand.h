#pragma once
// One command of the installation's command queue: who sent it, for whom,
// its name and up to three parameters, each of which may be absent.
//
// Plain values, copied freely between the database thread that reads them
// and the main thread that runs them.

#include <cstdint>
#include <string>

class DBCommandParameters {
public:
    std::string From;  // a client ID, or "NOCHANGELOG" for quiet parameter stores
    std::string To;    // a client ID, a group or "GLOBAL"
    std::string Command;
    int64_t IntParam = 0;
    std::string StringParam1;
    std::string StringParam2;
    bool bIntParamNull = true;
    bool bString1ParamNull = true;
    bool bString2ParamNull = true;

    int64_t GetIntParam() const { return IntParam; }
    const std::string& GetString1Param() const { return StringParam1; }
    const std::string& GetString2Param() const { return StringParam2; }
    void SetIntParam(int64_t value) {
        IntParam = value;
        bIntParamNull = false;
    }
    void SetString1Param(const std::string& value) {
        StringParam1 = value;
        bString1ParamNull = false;
    }
    void SetString2Param(const std::string& value) {
        StringParam2 = value;
        bString2ParamNull = false;
    }
    bool HasIntParam() const { return !bIntParamNull; }
    bool HasString1Param() const { return !bString1ParamNull; }
    bool HasString2Param() const { return !bString2ParamNull; }
};

class DBCommand : public DBCommandParameters {
public:
    // From and To start as the application's client ID ("" without one).
    DBCommand();
    explicit DBCommand(const std::string& command);

    int64_t ID = -1;    // the queue's id; -1 while not queued
    int ExecCount = 0;  // executions counted by the queue before it was read

    // The one-line text of log messages.
    std::string print() const;
};
