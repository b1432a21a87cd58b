#pragma once
// A history of results for the database benchmarks: `count` results of four
// wheels ("WHEEL_1" to "WHEEL_4") taking turns, numbers 0..37 from a fixed
// generator, written on the server in one block.

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/TestDatabase.h"

namespace bench {

inline void FillResults(const velk_test::TestDatabase& database, int count) {
    const auto start = std::chrono::steady_clock::now();
    database.RunScript("SET TERM ^ ;"
                       "EXECUTE BLOCK AS "
                       "DECLARE VARIABLE I INTEGER = 0; "
                       "DECLARE VARIABLE SEED BIGINT = 1; "
                       "BEGIN "
                       "  WHILE (I < " + std::to_string(count) + ") DO "
                       "  BEGIN "
                       "    SEED = MOD(SEED * 1103515245 + 12345, 2147483648); "
                       "    INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) "
                       "    VALUES (NEXT VALUE FOR GEN_GAME_ID, 'WHEEL_' || (MOD(:I, 4) + 1), 40, "
                       "            MOD(:SEED / 65536, 38)); "
                       "    I = I + 1; "
                       "  END "
                       "END^"
                       "SET TERM ; ^");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "history of %d results over 4 wheels filled in %.1f s\n", count, seconds);
}

}  // namespace bench
