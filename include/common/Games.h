#pragma once
// The process-wide game registry: games by ID (0 to 1000), name and type,
// found by name or by ID and visited in name order.
//
// Not safe for concurrent use: callers that share it across threads bring
// their own lock. The constants and tables are built by this unit's static
// initialisation; nothing may call into the registry from another unit's
// static initialisation.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

enum GameTypes : uint32_t {
    GAMETYPE_NULL_TYPE = 0,  // no type; also the "not found" answer
    GAMETYPE_MENU = 1,
    GAMETYPE_TOPSCREEN = 2,
    GAMETYPE_ROULETTE = 3,
    GAMETYPE_FENDAL_SLOTGAME = 4,
};

// Type name -> type, exact and case-sensitive.
extern const std::map<std::string, GameTypes> GameTypeStrings;

// The standard base64 alphabet, shared with the installation's other programs.
extern const std::string base64_chars;

class GameRegistryEntry {
public:
    static constexpr int kMaxGameID = 1000;

    // An empty entry: (-1, "", GAMETYPE_NULL_TYPE).
    GameRegistryEntry();
    GameRegistryEntry(int gameID, const std::string& gameName, GameTypes gameType);

    // Same type, ID and name.
    bool operator==(const GameRegistryEntry& other) const;
    bool operator!=(const GameRegistryEntry& other) const;

    // The type of that exact name; GAMETYPE_NULL_TYPE for any other text.
    static GameTypes parseGameType(const std::string& typeName);
    // The first name (in name order) of type; "" when none.
    static std::string getTypeName(GameTypes type);

    // Empties every entry, then puts the menu at 0 and the top screen at 1.
    // The name index is not emptied: names registered before stay in it and
    // then refer to emptied entries.
    static void Init();
    // False for an ID outside 0 to 1000, an ID already taken or an unknown
    // type name. A name already indexed keeps its earlier entry; the new game
    // is still registered under its ID.
    static bool RegisterGame(int gameID, const std::string& gameName, const std::string& gameType);
    // The indexed entry of that exact name, else GAME_NULL.
    static const GameRegistryEntry& findGameByName(const std::string& gameName);
    // The first indexed entry (in name order) with that ID, else GAME_NULL;
    // the menu (ID 0) is never indexed.
    static const GameRegistryEntry& findGameByID(int gameID);
    // Calls funct for the indexed games of type ROULETTE and above, in name
    // order, until it returns false.
    static void forEachGame(const std::function<bool(const GameRegistryEntry&)>& funct);

    int ID;
    std::string name;
    GameTypes type;  // an entry whose type is not GAMETYPE_NULL_TYPE is taken
};

// Name -> entry in AllGames.
using GameMap = std::map<std::string, std::reference_wrapper<GameRegistryEntry>>;

extern const GameRegistryEntry GAME_NULL;       // (-1, "", GAMETYPE_NULL_TYPE)
extern const GameRegistryEntry GAME_MENU;       // (0, "", GAMETYPE_MENU)
extern const GameRegistryEntry GAME_TOPSCREEN;  // (1, "TopScreen", GAMETYPE_TOPSCREEN)

extern GameRegistryEntry AllGames[GameRegistryEntry::kMaxGameID + 1];
extern GameMap AllGamesMap;
