/*
 * Fills in and prints database commands, whose sender and receiver both start as the application's
 * client ID.
 */
#include "common/DBCommand.h"

#include "common/MyUtilsFormat.h"
#include "velk-sdl2/TApplication.h"

namespace {

std::string AppClientID() {
    // Read once into a local, so the null test and the call use the same pointer.
    const velk_sdl2::TApplication* app = velk_sdl2::pApp;
    return app ? app->ClientID() : std::string();
}

}  // namespace

DBCommand::DBCommand() {
    From = To = AppClientID();
}

DBCommand::DBCommand(const std::string& command) : DBCommand() { Command = command; }

std::string DBCommand::print() const {
    return Command + " | ID: " + MyUtils::itos(ID) + " | | from: " + From + " | to: " + To +
           " | paramInt: " + MyUtils::itos(IntParam) + " | paramString1: " + StringParam1 +
           " | paramString2: " + StringParam2;
}
