#include "common/TRouletteBaseDBSrv.h"

#include <array>

namespace {

// Prepares `sql` (markers: the count, then the RNG id) on the task's
// statement and runs it.
void RunHistoryQuery(fb::Statement& st, const char* sql, int count, const std::string& RNGID) {
    st.Prepare(sql);
    st.Set(1, static_cast<int32_t>(count));
    st.Set(2, RNGID);
    st.Execute();
}

}  // namespace

int TRouletteBaseDBSrv::LoadWinNums(int count, const std::string& RNGID, std::vector<int>& WinNums,
                                    std::vector<int>& GameIDs) {
    return TryTransaction<int>([&](fb::StatementPtr& st, fb::TransactionPtr&) {
        RunHistoryQuery(*st,
                        "SELECT CAST(RES_WIN_NUM AS INTEGER), RES_GAME_ID FROM C_WIN_NUM_HIST2(?, ?) "
                        "ORDER BY RES_GAME_ID ASC",
                        count, RNGID);
        // Read whole before anything is handed out: a failure part-way
        // leaves the caller's vectors as they were.
        std::vector<int> numbers, games;
        while (st->Fetch()) {
            // A NULL is no result: reading it as 0 would show a zero never drawn.
            if (st->IsNull(1) || st->IsNull(2)) continue;
            const int number = st->GetInt(1);
            const int gameID = st->GetInt(2);
            numbers.push_back(number);
            games.push_back(gameID);
        }
        WinNums.swap(numbers);
        GameIDs.swap(games);
        return 0;
    }, -4);
}

int TRouletteBaseDBSrv::LoadHotCold(int count, const std::string& RNGID, std::vector<int>& HotColdNums) {
    return TryTransaction<int>([&](fb::StatementPtr& st, fb::TransactionPtr&) {
        RunHistoryQuery(*st,
                        "SELECT COUNT(*) AS NUM_COUNT, RES_WIN_NUM FROM C_WIN_NUM_HIST2(?, ?) "
                        "GROUP BY RES_WIN_NUM ORDER BY NUM_COUNT ASC, RES_WIN_NUM DESC",
                        count, RNGID);
        HotColdNums.clear();
        while (st->Fetch())
            if (!st->IsNull(2)) HotColdNums.push_back(st->GetInt(2));
        return 0;
    }, -4);
}

int TRouletteBaseDBSrv::GetWinNumberStatistics(int count, double& red, double& black, double& green, double& odd,
                                               double& even, double& zero, const std::string& RNGID) {
    const std::array<double*, 6> outputs{&red, &black, &green, &odd, &even, &zero};
    return TryTransaction<int>([&](fb::StatementPtr& st, fb::TransactionPtr&) {
        RunHistoryQuery(*st,
                        "SELECT RES_RED_PERCENTAGE, RES_BLACK_PERCENTAGE, RES_GREEN_PERCENTAGE, "
                        "RES_ODD_PERCENTAGE, RES_EVEN_PERCENTAGE, RES_ZERO_PERCENTAGE FROM C_WIN_NUM_STAT(?, ?)",
                        count, RNGID);
        while (st->Fetch()) {
            // A row is taken whole or not at all: a failed read leaves the
            // outputs as the previous row (or the caller) had them.
            std::array<double, 6> row{};
            for (size_t i = 0; i < row.size(); ++i) {
                const int col = static_cast<int>(i) + 1;
                row[i] = st->IsNull(col) ? *outputs[i] : st->GetDouble(col);
            }
            for (size_t i = 0; i < row.size(); ++i) *outputs[i] = row[i];
        }
        return 0;
    }, -4);
}
