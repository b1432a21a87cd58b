#pragma once
// The roulette database provider: the game database server plus the history
// of winning numbers of one wheel (its RNG id), as the installation's
// procedures C_WIN_NUM_HIST2 and C_WIN_NUM_STAT give it.
//
// Threads: like its base, DB thread only. Every query runs inside a database
// task on the task's current statement and transaction, so it may only be
// called from a task. Numbers are 0..36, with 37 standing for "00".

#include <string>
#include <vector>

#include "common/TGameDBSrv.h"

class TRouletteBaseDBSrv : public TGameDBSrv {
public:
    TRouletteBaseDBSrv() = default;
    ~TRouletteBaseDBSrv() override = default;

    // The last `count` results of the wheel, oldest first: WinNums[i] was
    // drawn in game GameIDs[i]. Rows with a NULL number or game id are
    // skipped. 0, or -4 on a database error (through TryTransaction, so
    // conflicts still reach the worker's retry); the vectors change only
    // when the whole query has been read.
    int LoadWinNums(int count, const std::string& RNGID, std::vector<int>& WinNums, std::vector<int>& GameIDs);

    // The numbers drawn among the last `count` results, least drawn first;
    // among equal counts the higher number first. Numbers not drawn are
    // absent. 0, or -4 on a database error (a query that cannot run leaves
    // the vector as it was).
    int LoadHotCold(int count, const std::string& RNGID, std::vector<int>& HotColdNums);

    // The shares in percent of red, black, green, odd, even and zero among
    // the last `count` results. Without a row (no history) the outputs keep
    // their values, and so does each output whose column is NULL. 0, or -4
    // on a database error.
    int GetWinNumberStatistics(int count, double& red, double& black, double& green, double& odd, double& even,
                               double& zero, const std::string& RNGID);
};
