#pragma once
// What the service tests share: a GUI-less database-backed application on
// the test database, and a second connection as an operator's tool uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TDBApplication.h"
#include "tests/support/Operator.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"

namespace velk_test {

class TestDBSrv : public TGameDBSrv {
public:
    TestDBSrv() { mDBAlias = SharedTestDatabase().Path(); }
};

class TestDBApp : public TDBApplication {
public:
    // The worker logs through this object: it stops before this part goes.
    ~TestDBApp() override { StopDatabase(); }
    int Init() override { return 0; }
    int RunOnce() override { return 0; }
    int DrawOnce() override { return 0; }
    // Connected and registered as a billboard, through the provider Srv.
    template <class Srv = TestDBSrv>
    void Prepare() {
        const DbLogin login = LoadDbLogin();
        SetParam("DBServer", DbServer(), PARAM_CACHE);
        SetParam("DBUser", velk_test::StoredForm(login.user), PARAM_CACHE);
        SetParam("DBPass", velk_test::StoredForm(login.password), PARAM_CACHE);
        SetParam("MACAddress", "02:00:00:00:00:13", PARAM_CACHE);
        ASSERT_EQ(0, InitDB<Srv>());
        ASSERT_GE(RegisterWithDB("BILLBOARD", {"X"}), 0);
    }
    // Writes the log to file (in the caller's temporary folder) and keeps it.
    void InitLog(const std::string& file) { velk_sdl2::TLogManager::Init(file, nullptr, nullptr, false); }
    // Keeps every log entry as (type, line).
    void OnWriteLog(const velk_sdl2::TLogEntry& entry, int linesToGo) override {
        {
            std::lock_guard<std::mutex> lock(mLogMutex);
            mLog.emplace_back(entry.LogType, entry.Message);
        }
        TDBApplication::OnWriteLog(entry, linesToGo);
    }
    // How many entries of that type hold text.
    int Logged(uint32_t type, const std::string& text) {
        std::lock_guard<std::mutex> lock(mLogMutex);
        return static_cast<int>(std::count_if(mLog.begin(), mLog.end(), [&](const auto& e) {
            return e.first == type && e.second.find(text) != std::string::npos;
        }));
    }
    // Lets everything queued on the worker before it finish.
    void Drain() { DBManager()->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {}); }

private:
    std::mutex mLogMutex;  // guards mLog
    std::vector<std::pair<uint32_t, std::string>> mLog;
};

// The operator's connection, with the language rows the service tests set.
class LangOperator : public Operator {
public:
    void Language(const std::string& id, const std::string& caption, const std::string& visible) {
        Run("UPDATE OR INSERT INTO LANGUAGES (LANG_ID, LANG_CAPTION, VISIBLE) VALUES (?, ?, ?) MATCHING (LANG_ID)",
            {id, caption, visible});
    }
    void Text(const std::string& lang, const std::string& id, const std::string& text) {
        Run("INSERT INTO LANG_MESSAGES (LANG_MSG_ID, LANG_MSG_SUB_ID, LANG_ID, LANG_MESSAGE) VALUES (?, 0, ?, ?)",
            {id, lang, text});
    }
    // "count|sub id|text" of the English rows of id (the last row read).
    std::string EnglishRows(const std::string& id) {
        const std::string count =
            Value("SELECT COUNT(*) FROM LANG_MESSAGES WHERE LANG_ID = 11 AND LANG_MSG_ID = ?", {id});
        return count + "|" +
               Value("SELECT LANG_MSG_SUB_ID FROM LANG_MESSAGES WHERE LANG_ID = 11 AND LANG_MSG_ID = ?", {id}) + "|" +
               Value("SELECT LANG_MESSAGE FROM LANG_MESSAGES WHERE LANG_ID = 11 AND LANG_MSG_ID = ?", {id});
    }
};

}  // namespace velk_test
