/*
 * Keeps the registry of games in two linked structures: the array AllGames holds the entries by
 * ID, and AllGamesMap refers into it by name. Init() has to run before RegisterGame(), because it
 * resets the slots and fills the built-in ones. Lookups go through the map and return GAME_NULL,
 * not an error, when nothing matches.
 */
#include "common/Games.h"

const std::map<std::string, GameTypes> GameTypeStrings = {
    {"MENU", GAMETYPE_MENU},
    {"TOPSCREEN", GAMETYPE_TOPSCREEN},
    {"DEDEZARE", GAMETYPE_ROULETTE},
    {"FENDAL_SLOTGAME", GAMETYPE_FENDAL_SLOTGAME},
};

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const GameRegistryEntry GAME_NULL;
const GameRegistryEntry GAME_MENU(0, "", GAMETYPE_MENU);
const GameRegistryEntry GAME_TOPSCREEN(1, "TopScreen", GAMETYPE_TOPSCREEN);

GameRegistryEntry AllGames[GameRegistryEntry::kMaxGameID + 1];
GameMap AllGamesMap;

GameRegistryEntry::GameRegistryEntry() : ID(-1), type(GAMETYPE_NULL_TYPE) {}

GameRegistryEntry::GameRegistryEntry(int gameID, const std::string& gameName, GameTypes gameType)
    : ID(gameID), name(gameName), type(gameType) {}

bool GameRegistryEntry::operator==(const GameRegistryEntry& other) const {
    return type == other.type && ID == other.ID && name == other.name;
}

bool GameRegistryEntry::operator!=(const GameRegistryEntry& other) const { return !(*this == other); }

GameTypes GameRegistryEntry::parseGameType(const std::string& typeName) {
    const auto found = GameTypeStrings.find(typeName);
    return found == GameTypeStrings.end() ? GAMETYPE_NULL_TYPE : found->second;
}

std::string GameRegistryEntry::getTypeName(GameTypes type) {
    for (const auto& [typeName, value] : GameTypeStrings)
        if (value == type) return typeName;
    return "";
}

void GameRegistryEntry::Init() {
    for (GameRegistryEntry& entry : AllGames) entry = GAME_NULL;
    AllGames[0] = GAME_MENU;
    AllGames[1] = GAME_TOPSCREEN;
    // The menu stays out of the map, so the lookups by name and ID do not find it.
    AllGamesMap.emplace(AllGames[1].name, AllGames[1]);
}

bool GameRegistryEntry::RegisterGame(int gameID, const std::string& gameName, const std::string& gameType) {
    // The type of a slot doubles as its free marker, so an ID can be registered only once, and
    // after Init() the IDs 0 and 1 are refused.
    if (gameID < 0 || gameID > kMaxGameID || AllGames[gameID].type != GAMETYPE_NULL_TYPE) return false;
    const GameTypes type = parseGameType(gameType);
    if (type == GAMETYPE_NULL_TYPE) return false;
    AllGames[gameID] = GameRegistryEntry(gameID, gameName, type);
    // The map refers to the slot itself, so the slot is filled first. emplace does not replace an
    // existing name, which stays with its first game.
    AllGamesMap.emplace(gameName, AllGames[gameID]);
    return true;
}

const GameRegistryEntry& GameRegistryEntry::findGameByName(const std::string& gameName) {
    const auto found = AllGamesMap.find(gameName);
    return found == AllGamesMap.end() ? GAME_NULL : found->second.get();
}

const GameRegistryEntry& GameRegistryEntry::findGameByID(int gameID) {
    for (const auto& [gameName, entry] : AllGamesMap)
        if (entry.get().ID == gameID) return entry.get();
    return GAME_NULL;
}

void GameRegistryEntry::forEachGame(const std::function<bool(const GameRegistryEntry&)>& funct) {
    for (const auto& [gameName, entry] : AllGamesMap) {
        // Relies on the order of the enum: types below GAMETYPE_ROULETTE are passed over. funct
        // ends the walk by returning false.
        if (entry.get().type < GAMETYPE_ROULETTE) continue;
        if (!funct(entry.get())) return;
    }
}
