/*
 * Tests the game registry, which keeps entries in AllGames by ID and an index by name in
 * AllGamesMap. Registering a game fills its slot and indexes its name if that name is new; lookups
 * return GAME_NULL when they find nothing. Both containers are global, so the fixture resets them
 * around each test. The tests also cover the type names, the order of iteration and the constants.
 */
#include "common/Games.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The registry is process-wide; every test starts from an empty one.
class GamesTest : public ::testing::Test {
protected:
    // The map is cleared first because Init keeps old names, and a name left by another test would
    // stop a new game from being indexed under it. Clearing after Init would lose the entry for
    // TopScreen.
    void SetUp() override {
        AllGamesMap.clear();
        GameRegistryEntry::Init();
    }
    void TearDown() override { AllGamesMap.clear(); }
};

// Collects names until stopAfter of them are held. The name is added before the count is tested,
// so a limit of 1 gives one name, and a limit of 0 would too.
std::vector<std::string> NamesVisited(int stopAfter) {
    std::vector<std::string> names;
    GameRegistryEntry::forEachGame([&](const GameRegistryEntry& game) {
        names.push_back(game.name);
        return static_cast<int>(names.size()) < stopAfter;
    });
    return names;
}

}  // namespace

TEST_F(GamesTest, TypeNames) {
    struct Case {
        const char* name;
        GameTypes type;
    };
    // Matching is case-sensitive, and the text for GAMETYPE_ROULETTE is "DEDEZARE", so "roulette"
    // in any row here is an unknown type.
    const Case cases[] = {{"MENU", GAMETYPE_MENU},
                          {"TOPSCREEN", GAMETYPE_TOPSCREEN},
                          {"DEDEZARE", GAMETYPE_ROULETTE},
                          {"FENDAL_SLOTGAME", GAMETYPE_FENDAL_SLOTGAME},
                          {"roulette", GAMETYPE_NULL_TYPE},
                          {"dedezare", GAMETYPE_NULL_TYPE},
                          {"", GAMETYPE_NULL_TYPE}};
    for (const Case& c : cases) EXPECT_EQ(c.type, GameRegistryEntry::parseGameType(c.name)) << c.name;
    EXPECT_EQ("TOPSCREEN", GameRegistryEntry::getTypeName(GAMETYPE_TOPSCREEN));
    EXPECT_EQ("DEDEZARE", GameRegistryEntry::getTypeName(GAMETYPE_ROULETTE));
    EXPECT_EQ("", GameRegistryEntry::getTypeName(GAMETYPE_NULL_TYPE));
    EXPECT_EQ("", GameRegistryEntry::getTypeName(static_cast<GameTypes>(77)));
}

TEST_F(GamesTest, RegisterGameBoundsAndRepeats) {
    struct Case {
        int id;
        const char* name;
        const char* type;
        bool registered;
    };
    // The rows build on each other: ID 1000 is free at first and taken when "Again" asks for it.
    // IDs 0 and 1 are occupied by Init, 1000 is the highest ID allowed, and ID 7 fails only for
    // its type.
    const Case cases[] = {
        {1000, "Last", "DEDEZARE", true},  {1001, "Beyond", "DEDEZARE", false}, {-1, "Negative", "DEDEZARE", false},
        {1000, "Again", "DEDEZARE", false}, {1, "OnTopScreen", "DEDEZARE", false}, {0, "OnMenu", "DEDEZARE", false},
        {7, "Unknown", "roulette", false},  {8, "Slot", "FENDAL_SLOTGAME", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.registered, GameRegistryEntry::RegisterGame(c.id, c.name, c.type)) << c.id;
    EXPECT_EQ(GameRegistryEntry(1000, "Last", GAMETYPE_ROULETTE), AllGames[1000]);
    // A refused registration leaves no trace, neither in the slot nor in the name index.
    EXPECT_EQ(GAME_NULL, AllGames[7]);
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByName("Unknown"));
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByName("Again"));
    EXPECT_EQ(8, GameRegistryEntry::findGameByName("Slot").ID);
}

TEST_F(GamesTest, LookupsAfterInit) {
    EXPECT_EQ(GAME_TOPSCREEN, GameRegistryEntry::findGameByName("TopScreen"));
    // Comparing addresses shows that the lookup returns a reference to the slot itself and not a
    // copy.
    EXPECT_EQ(&AllGames[1], &GameRegistryEntry::findGameByName("TopScreen"));
    EXPECT_EQ(GAME_TOPSCREEN, GameRegistryEntry::findGameByID(1));
    EXPECT_EQ(GAME_MENU, AllGames[0]);
    // The menu sits in slot 0, yet a lookup by ID does not find it.
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByID(0));
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByName(""));

    // A name already indexed keeps its first game; the second is registered
    // under its ID but found neither by name nor by ID.
    ASSERT_TRUE(GameRegistryEntry::RegisterGame(20, "Twin", "DEDEZARE"));
    ASSERT_TRUE(GameRegistryEntry::RegisterGame(21, "Twin", "DEDEZARE"));
    EXPECT_EQ(20, GameRegistryEntry::findGameByName("Twin").ID);
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByID(21));
    EXPECT_EQ(21, AllGames[21].ID);

    // Init empties the entries but keeps the names, which then find nothing.
    GameRegistryEntry::Init();
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByName("Twin"));
    EXPECT_EQ(GAME_NULL, GameRegistryEntry::findGameByID(20));
    // The count shows that the stale name is still a key, although looking it up gives GAME_NULL.
    EXPECT_EQ(1u, AllGamesMap.count("Twin"));
}

TEST_F(GamesTest, ForEachGameVisitsGamesInNameOrderUntilFalse) {
    ASSERT_TRUE(GameRegistryEntry::RegisterGame(30, "Zeta", "DEDEZARE"));
    ASSERT_TRUE(GameRegistryEntry::RegisterGame(31, "Alpha", "DEDEZARE"));
    ASSERT_TRUE(GameRegistryEntry::RegisterGame(32, "Menu2", "MENU"));  // below roulette: skipped
    // Order follows the name and not the ID, so Alpha with 31 comes before Zeta with 30.
    // TopScreen, present since Init, is not visited either.
    EXPECT_EQ((std::vector<std::string>{"Alpha", "Zeta"}), NamesVisited(100));
    EXPECT_EQ((std::vector<std::string>{"Alpha"}), NamesVisited(1));
}

TEST_F(GamesTest, Constants) {
    EXPECT_EQ(GameRegistryEntry(-1, "", GAMETYPE_NULL_TYPE), GAME_NULL);
    EXPECT_EQ(GameRegistryEntry(), GAME_NULL);
    EXPECT_NE(GAME_NULL, GAME_MENU);
    EXPECT_EQ(GameRegistryEntry(1, "TopScreen", GAMETYPE_TOPSCREEN), GAME_TOPSCREEN);
    EXPECT_EQ(64u, base64_chars.size());
    // In Base64 a character's position is the 6-bit value it encodes, from A for 0 to the slash
    // for 63, so the order matters as much as the length.
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", base64_chars);
}
